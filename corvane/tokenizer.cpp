/*
 * Loads a tokenizer.json into lookup tables and turns token ids back into text. from_json fills
 * the tables from the model vocabulary, lays the added tokens over them, and has parse_decoder
 * build a tree of Step objects from the decoder entry. decode maps ids to pieces, passes the whole
 * list through that tree and concatenates what comes out. Each Step takes a token list and returns
 * a new one, possibly of another length, so the order of steps in a Sequence affects the result.
 * Failures travel as Result errors.
 */
#include "corvane/tokenizer.h"

#include <fmt/format.h>
#include <oniguruma.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/regular_file.h"
#include "base/utf8.h"

namespace corvane {

using json = nlohmann::json;

namespace {

// Oniguruma wants one initialisation per process before the first pattern.
void onig_init_once() {
  // call_once also makes concurrent callers wait until the first one has finished initialising.
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Works in one pass from left to right and never rescans inserted text, so the replacement may
// itself contain the pattern. An empty pattern returns the input as is; it would match at each
// position without moving forward and loop forever.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  for (size_t i = 0;;) {
    size_t at = s.find(from, i);
    if (at == std::string_view::npos) {
      out.append(s.substr(i));
      return out;
    }
    out.append(s.substr(i, at - i));
    out.append(to);
    i = at + from.size();
  }
}

// "<0x41>" -> 0x41
std::optional<unsigned char> byte_token(std::string_view t) {
  if (t.size() != 6 || !t.starts_with("<0x") || t.back() != '>') return std::nullopt;
  unsigned v = 0;
  // Each hex digit shifts the value by four bits: "<0xE2>" gives 0xE, then 0xE2. Both letter cases
  // are accepted, and any other character makes the token ordinary text.
  for (char c : t.substr(3, 2)) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else
      return std::nullopt;
  }
  return static_cast<unsigned char>(v);
}

// Only the first code point of the string counts. A missing key, a non-string value or an empty
// string gives the fallback.
char32_t single_char(const json& j, const char* key, char32_t fallback) {
  if (!j.contains(key) || !j[key].is_string()) return fallback;
  std::string s = j[key].get<std::string>();
  size_t i = 0;
  return s.empty() ? fallback : wendro::utf8::next(s, i);
}

}  // namespace

// Tokens pass by value, so a step may move or rewrite them freely. apply is const, so decoding
// leaves the step's settings unchanged.
struct Tokenizer::Step {
  virtual ~Step() = default;
  virtual Result<std::vector<std::string>> apply(std::vector<std::string> tokens) const = 0;
};

namespace {

using Tokens = std::vector<std::string>;
using Step = Tokenizer::Step;

struct Metaspace final : Step {
  std::string replacement;
  bool prepend = true;  // "always" or "first": the first token's markers are dropped
  Result<Tokens> apply(Tokens tokens) const override {
    for (size_t i = 0; i < tokens.size(); ++i)
      tokens[i] = replace_all(tokens[i], replacement, i == 0 && prepend ? "" : " ");
    return tokens;
  }
};

struct ReplaceString final : Step {
  std::string pattern, content;
  Result<Tokens> apply(Tokens tokens) const override {
    for (auto& t : tokens) t = replace_all(t, pattern, content);
    return tokens;
  }
};

// Owns the compiled pattern and frees it on destruction. parse_decoder hands out the step only
// after the pattern has compiled.
struct ReplaceRegex final : Step {
  std::string content;
  OnigRegex regex = nullptr;
  ~ReplaceRegex() override {
    if (regex) onig_free(regex);
  }
  Result<Tokens> apply(Tokens tokens) const override {
    // One region serves all the searches and receives the match offsets. It must be freed on both
    // the error return and the normal one.
    OnigRegion* region = onig_region_new();
    for (auto& t : tokens) {
      std::string out;
      const auto* begin = reinterpret_cast<const OnigUChar*>(t.data());
      const auto* end = begin + t.size();
      size_t at = 0;
      while (at <= t.size()) {
        // The search starts at begin + at but is given the whole token, so anchors and look-behind
        // still see the text before that point. With "_+" on "__x__", the matches 0..2 and 3..5
        // give "-x-".
        int r = onig_search(regex, begin, end, begin + at, end, region, ONIG_OPTION_NONE);
        if (r == ONIG_MISMATCH) break;
        if (r < 0) {
          onig_region_free(region, 1);
          return Error::tokenizer("regular expression search failed");
        }
        // Entry 0 is the whole match, as byte offsets from the start of the token.
        const size_t from = static_cast<size_t>(region->beg[0]);
        const size_t to = static_cast<size_t>(region->end[0]);
        out.append(t, at, from - at);
        out += content;
        if (to == from) {  // empty match: keep one character and move past it
          if (from < t.size()) {
            size_t next = from;
            wendro::utf8::next(t, next);
            out.append(t, from, next - from);
            at = next;
          } else {
            // Moving past the end stops the loop after an empty match there, and also keeps the
            // tail append below from running.
            at = t.size() + 1;
          }
        } else {
          at = to;
        }
      }
      // Adds what follows the last match, or the whole token if nothing matched.
      if (at < t.size()) out.append(t, at, std::string::npos);
      t = std::move(out);
    }
    onig_region_free(region, 1);
    return tokens;
  }
};

// Collects consecutive byte tokens and decodes them together, since one character may span several
// of them. A run is judged as a whole: 41 FF becomes two replacement characters, and the valid "A"
// is not kept.
struct ByteFallback final : Step {
  Result<Tokens> apply(Tokens tokens) const override {
    Tokens out;
    std::string bytes;
    size_t byte_count = 0;
    auto flush = [&] {
      if (!byte_count) return;
      if (wendro::utf8::valid(bytes)) {
        out.push_back(bytes);
      } else {
        for (size_t i = 0; i < byte_count; ++i) out.push_back("\xEF\xBF\xBD");
      }
      bytes.clear();
      byte_count = 0;
    };
    for (auto& t : tokens) {
      if (auto b = byte_token(t)) {
        bytes += static_cast<char>(*b);
        ++byte_count;
      } else {
        // An ordinary token ends the run, so the pending bytes must go out first to keep the
        // order.
        flush();
        out.push_back(std::move(t));
      }
    }
    flush();
    return out;
  }
};

// Yields exactly one token, an empty one if the list was empty. Steps after it see the text as a
// whole rather than piece by piece.
struct Fuse final : Step {
  Result<Tokens> apply(Tokens tokens) const override {
    std::string all;
    for (auto& t : tokens) all += t;
    return Tokens{std::move(all)};
  }
};

// start and stop are upper limits on how many copies of content are removed from each end of each
// token; trimming stops at the first other character.
struct Strip final : Step {
  char32_t content = U' ';
  size_t start = 0, stop = 0;
  Result<Tokens> apply(Tokens tokens) const override {
    for (auto& t : tokens) {
      std::vector<char32_t> cps;
      for (size_t i = 0; i < t.size();) cps.push_back(wendro::utf8::next(t, i));
      size_t b = 0, e = cps.size();
      while (b < e && b < start && cps[b] == content) ++b;
      // The e > b test keeps the two ends from crossing: two spaces with start 1 and stop 3 leave
      // b = e = 1 and an empty token.
      for (size_t n = 0; e > b && n < stop && cps[e - 1] == content; ++n) --e;
      std::string out;
      for (size_t i = b; i < e; ++i) wendro::utf8::append(out, cps[i]);
      t = std::move(out);
    }
    return tokens;
  }
};

// Feeds each step's output to the next in list order and returns the first error, leaving the
// later steps unrun.
struct Sequence final : Step {
  std::vector<std::unique_ptr<Step>> steps;
  Result<Tokens> apply(Tokens tokens) const override {
    for (const auto& s : steps) {
      auto r = s->apply(std::move(tokens));
      if (!r) return r;
      tokens = std::move(*r);
    }
    return tokens;
  }
};

// Builds one step from its JSON object and calls itself for the members of a Sequence, so
// sequences can nest.
Result<std::unique_ptr<Step>> parse_decoder(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
    return Error::tokenizer("decoder without a type");
  const std::string type = j["type"].get<std::string>();
  if (type == "Metaspace") {
    auto m = std::make_unique<Metaspace>();
    std::string r;
    wendro::utf8::append(r, single_char(j, "replacement", U'\u2581'));
    m->replacement = r;
    // prepend_scheme takes precedence, and add_prefix_space is read only if it is absent or not a
    // string. With neither, prepend stays true.
    if (j.contains("prepend_scheme") && j["prepend_scheme"].is_string())
      m->prepend = j["prepend_scheme"].get<std::string>() != "never";
    else if (j.contains("add_prefix_space") && j["add_prefix_space"].is_boolean())
      m->prepend = j["add_prefix_space"].get<bool>();
    return std::unique_ptr<Step>(std::move(m));
  }
  if (type == "Replace") {
    // value() returns a temporary whose life the const reference extends. A pattern that is not an
    // object contains neither key and ends at the error below.
    const json& p = j.value("pattern", json::object());
    const std::string content = j.value("content", "");
    if (p.contains("String") && p["String"].is_string()) {
      auto r = std::make_unique<ReplaceString>();
      r->pattern = p["String"].get<std::string>();
      r->content = content;
      return std::unique_ptr<Step>(std::move(r));
    }
    if (p.contains("Regex") && p["Regex"].is_string()) {
      onig_init_once();
      auto r = std::make_unique<ReplaceRegex>();
      r->content = content;
      const std::string pat = p["Regex"].get<std::string>();
      OnigErrorInfo info;
      const auto* b = reinterpret_cast<const OnigUChar*>(pat.data());
      int rc = onig_new(&r->regex, b, b + pat.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                        ONIG_SYNTAX_DEFAULT, &info);
      if (rc != ONIG_NORMAL) {
        OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(msg, rc, &info);
        // A null handle keeps the destructor from calling onig_free after a failed compile.
        r->regex = nullptr;
        return Error::tokenizer(
            fmt::format("invalid Replace pattern: {}", reinterpret_cast<char*>(msg)));
      }
      return std::unique_ptr<Step>(std::move(r));
    }
    return Error::tokenizer("Replace decoder without a String or Regex pattern");
  }
  if (type == "ByteFallback") return std::unique_ptr<Step>(std::make_unique<ByteFallback>());
  if (type == "Fuse") return std::unique_ptr<Step>(std::make_unique<Fuse>());
  if (type == "Strip") {
    auto s = std::make_unique<Strip>();
    s->content = single_char(j, "content", U' ');
    s->start = j.value("start", size_t{0});
    s->stop = j.value("stop", size_t{0});
    return std::unique_ptr<Step>(std::move(s));
  }
  if (type == "Sequence") {
    auto seq = std::make_unique<Sequence>();
    if (!j.contains("decoders") || !j["decoders"].is_array())
      return Error::tokenizer("Sequence decoder without a decoders list");
    // A bad member fails the whole sequence, and the steps already built are released with seq.
    for (const json& d : j["decoders"]) {
      auto step = parse_decoder(d);
      if (!step) return step.error();
      seq->steps.push_back(std::move(*step));
    }
    return std::unique_ptr<Step>(std::move(seq));
  }
  return Error::tokenizer(fmt::format("unsupported decoder type '{}'", type));
}

}  // namespace

// These are defaulted here, where Step is complete, because deleting one through a std::unique_ptr
// needs the full type.
Tokenizer::Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  auto text = wendro::read_regular_file(path);
  if (!text) return Error::tokenizer(fmt::format("cannot read tokenizer.json: {}", text.error()));
  return from_json(*text);
}

Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into an
  // error.
  json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return Error::tokenizer("not a JSON object");
  if (!root.contains("model") || !root["model"].is_object() || !root["model"].contains("vocab"))
    return Error::tokenizer("no model vocabulary");

  Tokenizer tok;
  const json& vocab = root["model"]["vocab"];
  if (vocab.is_array()) {  // Unigram: [[piece, score], ...], the id is the position
    for (size_t i = 0; i < vocab.size(); ++i) {
      const json& e = vocab[i];
      if (!e.is_array() || e.empty() || !e[0].is_string())
        return Error::tokenizer(fmt::format("vocabulary entry {} is not [piece, score]", i));
      const auto id = static_cast<uint32_t>(i);
      std::string piece = e[0].get<std::string>();
      // emplace keeps the first entry, so a repeated piece looks up to its lowest id, while each
      // of its ids still decodes to it.
      tok.token_to_id_.emplace(piece, id);
      tok.model_id_to_token_.emplace(id, std::move(piece));
    }
  } else if (vocab.is_object()) {  // BPE, WordLevel, WordPiece: {piece: id}
    // Negative and fractional ids are refused. If two pieces share an id, the one visited last is
    // what that id decodes to.
    for (const auto& [piece, id] : vocab.items()) {
      if (!id.is_number_unsigned())
        return Error::tokenizer(
            fmt::format("vocabulary id of '{}' is not an unsigned number", piece));
      const auto v = id.get<uint32_t>();
      tok.token_to_id_[piece] = v;
      tok.model_id_to_token_[v] = piece;
    }
  } else {
    return Error::tokenizer("model vocabulary is neither a list nor a map");
  }

  if (root.contains("added_tokens") && root["added_tokens"].is_array()) {
    for (const json& a : root["added_tokens"]) {
      if (!a.is_object() || !a.contains("id") || !a["id"].is_number_unsigned() ||
          !a.contains("content") || !a["content"].is_string())
        return Error::tokenizer("added token without an id and content");
      const auto id = a["id"].get<uint32_t>();
      std::string content = a["content"].get<std::string>();
      // Special tokens are remembered by text, not id, so decode also skips a model id that has
      // the same text.
      if (a.value("special", false)) tok.special_.insert(content);
      // Must run after the vocabulary is loaded, since it overwrites the model's id for the same
      // text. The model's own id still decodes: with "<EOU>" at 1 and added at 7, lookup gives 7
      // but both ids decode.
      tok.token_to_id_[content] = id;
      tok.added_id_to_token_[id] = std::move(content);
    }
  }

  if (root.contains("decoder") && !root["decoder"].is_null()) {
    auto step = parse_decoder(root["decoder"]);
    if (!step) return step.error();
    tok.decoder_ = std::move(*step);
  }
  return tok;
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens were entered over the model's, so they win for a text both hold.
  if (auto it = token_to_id_.find(std::string(token)); it != token_to_id_.end()) return it->second;
  return std::nullopt;
}

Result<std::string> Tokenizer::decode(const std::vector<uint32_t>& ids,
                                      bool skip_special_tokens) const {
  std::vector<std::string> tokens;
  for (uint32_t id : ids) {
    const std::string* t = nullptr;
    // The added table is asked first, so its text wins when both tables hold the id.
    if (auto it = added_id_to_token_.find(id); it != added_id_to_token_.end())
      t = &it->second;
    else if (auto m = model_id_to_token_.find(id); m != model_id_to_token_.end())
      t = &m->second;
    // Dropping ids before the join means a skipped one leaves no doubled space.
    if (!t) continue;
    if (skip_special_tokens && special_.count(*t)) continue;
    tokens.push_back(*t);
  }
  if (!decoder_) {  // no decoder: the pieces joined by spaces
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i) out += ' ';
      out += tokens[i];
    }
    return out;
  }
  auto decoded = decoder_->apply(std::move(tokens));
  if (!decoded) return decoded.error();
  tokens = std::move(*decoded);
  std::string out;
  // Nothing goes between the tokens here: spacing is left to the decoder steps, for example
  // Metaspace turning markers into spaces.
  for (auto& t : tokens) out += t;
  return out;
}

}  // namespace corvane
