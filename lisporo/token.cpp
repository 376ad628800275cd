/*
 * Cuts text into tokens in two stages. tokenize splits it at white space into runs, and
 * tokenize_run searches each run repeatedly with one compiled pattern, adding a token per match.
 * The constructor compiles the pattern after the library's one-time set-up; if that fails, the
 * pattern stays null, the message is kept and tokenize returns nothing. The match region is
 * allocated once per tokenize call and reused for its runs.
 */
#include "lisporo/token.h"

#include <oniguruma.h>

#include <mutex>

#include "lisporo/text.h"

namespace lisporo {
namespace {

// Branches are tried in this order; "^" and "$" are the ends of one run of non-space text.
// Branch 6 excludes the ASCII digits only; "\d" elsewhere is any decimal digit.
constexpr std::string_view kPattern = R"(
  ^['‘’]+
  | (?:^-)?(?:\d?[,.]?\d)+
  | [\-_]+
  | ['‘’]{2,}
  | \p{L}+(?:[''']\p{L}+)*
  | [^\s\-_0-9\p{L}'']
  | ['‘’]+$
)";

void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

MToken make_token(std::string_view s) {
  MToken t;
  t.text = std::string(s);
  return t;
}

}  // namespace

TokenPattern::TokenPattern() {
  initialize_oniguruma();
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const OnigUChar*>(kPattern.data());
  regex_t* reg = nullptr;
  // ONIG_OPTION_EXTEND makes the line breaks and indentation in the pattern layout only; without
  // it they would have to match.
  int rc = onig_new(&reg, p, p + kPattern.size(), ONIG_OPTION_EXTEND, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_ONIGURUMA, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(buf, rc, &info);
    error_ = "token pattern does not compile: " + std::string(reinterpret_cast<char*>(buf));
    return;
  }
  regex_ = reg;
}

TokenPattern::~TokenPattern() {
  if (regex_ != nullptr) onig_free(regex_);
}

void TokenPattern::tokenize_run(std::string_view run, OnigRegion* region,
                                std::vector<MToken>& out) const {
  const auto* begin = reinterpret_cast<const OnigUChar*>(run.data());
  const auto* end = begin + run.size();
  size_t before = out.size();
  const OnigUChar* at = begin;
  while (at < end) {
    // The run's start is passed along with the search position, so "^" holds only at the true
    // start: "-5-3" gives "-5", "-", "3". The search may also skip ahead, so a character no branch
    // takes yields no token, like the quote in "a'1".
    int found = onig_search(regex_, begin, end, at, end, region, ONIG_OPTION_NONE);
    if (found < 0) break;  // no further match (or a match limit: the rest is dropped)
    size_t from = static_cast<size_t>(region->beg[0]);
    size_t to = static_cast<size_t>(region->end[0]);
    if (to <= from) {  // no branch matches empty text; never loop on one that did
      size_t next = from;
      text::next(run, next);
      at = begin + next;
      continue;
    }
    out.push_back(make_token(run.substr(from, to - from)));
    at = begin + to;
  }
  // A run without a single match is kept whole, so each run gives at least one token.
  if (out.size() == before) out.push_back(make_token(run));
}

std::vector<MToken> TokenPattern::tokenize(std::string_view text) const {
  std::vector<MToken> tokens;
  if (regex_ == nullptr) return tokens;
  OnigRegion* region = onig_region_new();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = text::next(text, i);
    if (text::is_space(c)) continue;
    size_t stop = i;
    while (i < text.size()) {
      size_t here = i;
      if (text::is_space(text::next(text, i))) {
        // Steps back to the space so that stop, the end of the last non-space character, closes
        // the run; the outer loop then skips the space.
        i = here;
        break;
      }
      stop = i;
    }
    tokenize_run(text.substr(start, stop - start), region, tokens);
    i = stop;
  }
  // The 1 frees the region itself as well as its position arrays.
  onig_region_free(region, 1);
  return tokens;
}

}  // namespace lisporo
