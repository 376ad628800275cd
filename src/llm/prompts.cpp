// The chat prompts of the text operations, their token budgets and their tokenisation.
#include <llama.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "src/llm/llm.h"

namespace wendro {
namespace {

// Turns a chat template and outside values into a list of segments, each either a chat marker or
// plain text, and that list into token ids. A template passes through chat(), which leaves its
// "{}" holes open; Prompt::fill closes them in order, and tokenize_prompt lets special tokens be
// parsed in marker segments alone. That split has to survive until tokenising: Prompt::text()
// joins the segments and loses it. The token budgets are worked out apart from the prompt, from
// the word count of the input.
Result<std::vector<llama_token>> tokenize_text(const llama_vocab* vocab, std::string_view text,
                                               bool parse_special) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return err("the text is too long to tokenize");
  // One token per byte plus two is the first guess, so a second call is rarely needed.
  std::vector<llama_token> tokens(text.size() + 2);
  auto call = [&] {
    // The false keeps llama.cpp from adding start or end tokens here; tokenize_prompt adds them
    // once, around all segments.
    return llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                          static_cast<int32_t>(tokens.size()), false, parse_special);
  };
  int32_t n = call();
  // A negative result is the needed token count negated: -40 means make room for 40 and call
  // again. The smallest int32 has no positive counterpart, so it is not negated and ends in the
  // error below.
  if (n < 0 && n != std::numeric_limits<int32_t>::min()) {
    tokens.resize(static_cast<size_t>(-n));
    n = call();
  }
  if (n < 0) return err(fmt::format("llama_tokenize returned {}", n));
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

// The only texts that become marker segments. The "<think>" tags that chat() writes stay inside
// plain segments.
constexpr std::string_view kMarkers[] = {"<|im_start|>", "<|im_end|>"};

// The product is taken in 64 bits, so a huge word count cannot wrap before the clamp; the result
// fits 32 bits as long as `hi` does.
uint32_t clamp_budget(uint32_t words, uint64_t per_word, uint64_t lo, uint64_t hi) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(per_word * words, lo, hi));
}

}  // namespace

// Plain text next to plain text is merged, so a value and the template words around it are
// tokenised as one run and not cut at the hole. A marker always gets a segment of its own, and
// empty text adds none.
void Prompt::append(std::string_view text, bool marker) {
  if (text.empty()) return;
  if (!marker && !segments_.empty() && !segments_.back().marker) {
    segments_.back().text.append(text);
  } else {
    segments_.push_back({std::string(text), marker});
  }
}

Prompt& Prompt::add_template(std::string_view text) {
  while (!text.empty()) {
    size_t best = std::string_view::npos, len = 0;
    for (auto m : kMarkers) {
      size_t at = text.find(m);
      // A marker that is not found gives npos, the largest size_t, and so never beats `best`; the
      // earliest marker in the text wins.
      if (at < best) {
        best = at;
        len = m.size();
      }
    }
    if (best == std::string_view::npos) {
      append(text, false);
      break;
    }
    append(text.substr(0, best), false);
    append(text.substr(best, len), true);
    text.remove_prefix(best + len);
  }
  return *this;
}

Prompt& Prompt::add_value(std::string_view text) {
  append(text, false);
  return *this;
}

// Only the template is searched for holes, so a "{}" inside a value stays as written. Holes left
// after the last value are kept as literal text, and values left after the last hole are dropped.
// Text is copied into the segments, so the views need to live only for this call.
Prompt Prompt::fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  Prompt p;
  auto value = values.begin();
  for (;;) {
    size_t hole = tmpl.find("{}");
    if (hole == std::string_view::npos || value == values.end()) {
      p.add_template(tmpl);
      break;
    }
    p.add_template(tmpl.substr(0, hole));
    p.add_value(*value++);
    tmpl.remove_prefix(hole + 2);
  }
  return p;
}

std::string Prompt::text() const {
  std::string out;
  for (const auto& s : segments_) out += s.text;
  return out;
}

namespace {

// The chat every template is: a system turn, a user turn, and an assistant turn that already
// holds an empty think block, so the model answers directly.
struct ChatTemplate {
  std::string_view system;
  std::string_view user;
};

// fmt does not format its arguments again, so the "{}" inside `system` and `user` come out
// untouched for Prompt::fill. The system holes come before the user holes, which sets the order of
// the values.
std::string chat(const ChatTemplate& t) {
  return fmt::format(
      "<|im_start|>system\n{}<|im_end|>\n"
      "<|im_start|>user\n{}<|im_end|>\n"
      "<|im_start|>assistant\n<think>\n\n</think>\n",
      t.system, t.user);
}

constexpr ChatTemplate kTemplateF{
    "You are a silent text corrector. Your ONLY job is to output the corrected version of the "
    "input text.\n"
    "Rules:\n"
    "{}\n"
    "- Fix grammar, punctuation, and capitalization.\n"
    "- Remove filler words and hesitations.\n"
    "- If the speaker corrected themselves, keep ONLY the final intended version.\n"
    "- Format numbers, dates, and times properly.\n"
    "STRICT: Output the corrected text ONLY. No preamble. No explanation. No sign-off. No extra "
    "sentences.\n",
    "{}\n"};

constexpr ChatTemplate kTemplateP{
    "You are a silent punctuation corrector. Add proper punctuation and fix capitalization. Do "
    "not change any words.\n"
    "{}\n"
    "STRICT: Output the corrected text ONLY. No preamble. No explanation. No sign-off.\n",
    "{}\n"};

// Three holes: the mode's own prompt, the language line, then the text.
constexpr ChatTemplate kTemplateM{
    "{}\n"
    "{}\n"
    "STRICT: Output the result ONLY. No preamble. No explanation. No sign-off.\n",
    "{}\n"};

// The language line fills the system turn; the context and then the text fill the user turn.
constexpr ChatTemplate kTemplateC{
    "You are a silent text corrector. Fix grammar, punctuation, capitalization, and remove "
    "filler words. Match the tone and style of the surrounding context.\n"
    "{}\n"
    "STRICT: Output the corrected text ONLY. No preamble. No explanation. No sign-off.\n",
    "Surrounding context:\n"
    "{}\n"
    "\n"
    "Text to correct:\n"
    "{}\n"};

constexpr ChatTemplate kTemplateR{
    "You are a silent text formatter. Format dictated text: convert spoken list cues into "
    "numbered/bulleted lists, format numbers/dates/times, add paragraph breaks where natural, fix "
    "grammar and punctuation.\n"
    "{}\n"
    "STRICT: Output the formatted text ONLY. No preamble. No explanation. No sign-off.\n",
    "{}\n"};

constexpr ChatTemplate kTemplateK{
    "You are a silent text editor. Apply the given command to the selected text.\n"
    "STRICT: Output the modified text ONLY. No preamble. No explanation. No sign-off.\n",
    "Selected text:\n"
    "{}\n"
    "\n"
    "Command: {}\n"};

constexpr ChatTemplate kTemplateS{
    "You are a silent text snippet generator. Output a concise, ready-to-use snippet based on the "
    "trigger and description.\n"
    "STRICT: Output the snippet text ONLY. No preamble. No explanation. No sign-off.\n",
    "{}\n"};

}  // namespace

std::string Prompts::lang_instruction(std::string_view language) {
  if (language.empty() || language == "auto")
    return "- Detect the language of the input and respond in that SAME language. Do NOT "
           "translate.";
  // The result reaches the prompt as a value, so a marker inside `language` stays plain text.
  return fmt::format(
      "- The text is in language code \"{}\". Respond in that SAME language. Do NOT translate to "
      "English or any other language.",
      language);
}

Prompt Prompts::full_correction(std::string_view language, std::string_view text) {
  return Prompt::fill(chat(kTemplateF), {lang_instruction(language), text});
}
Prompt Prompts::punctuation(std::string_view language, std::string_view text) {
  return Prompt::fill(chat(kTemplateP), {lang_instruction(language), text});
}
Prompt Prompts::mode_prompt(std::string_view prompt, std::string_view language,
                            std::string_view text) {
  return Prompt::fill(chat(kTemplateM), {prompt, lang_instruction(language), text});
}
Prompt Prompts::in_context(std::string_view language, std::string_view context,
                           std::string_view text) {
  return Prompt::fill(chat(kTemplateC), {lang_instruction(language), context, text});
}
Prompt Prompts::formatting(std::string_view language, std::string_view text) {
  return Prompt::fill(chat(kTemplateR), {lang_instruction(language), text});
}
Prompt Prompts::command(std::string_view selected_text, std::string_view command) {
  return Prompt::fill(chat(kTemplateK), {selected_text, command});
}
Prompt Prompts::snippet(std::string_view request) {
  return Prompt::fill(chat(kTemplateS), {request});
}

std::string Prompts::snippet_request(std::string_view trigger, std::string_view description) {
  std::string request = fmt::format("Trigger keyword: \"{}\"", trigger);
  // A blank description leaves out its line altogether, so the request is the trigger line alone.
  if (!is_blank(description)) request += fmt::format("\nDescription: {}", description);
  return request;
}

std::uint32_t word_count(std::string_view text) {
  std::uint32_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    bool space = utf8::is_white_space(utf8::next(text, i));
    // Counts a word at its first character, so runs of whitespace and whitespace at either end add
    // nothing: " a  b " gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

std::uint32_t enhance_budget(std::string_view text) {
  // 20 words give 60, raised to 256; 100 words give 300; from 342 words on the cap of 1024 holds.
  return clamp_budget(word_count(text), 3, 256, 1024);
}
std::uint32_t context_budget(std::string_view text) {
  // The lower floor shows on short texts: 20 words get 64 here, against 256 in enhance_budget.
  return clamp_budget(word_count(text), 3, 64, 1024);
}
std::uint32_t format_budget(std::string_view text) {
  return clamp_budget(word_count(text), 3, 64, 1024);
}
std::uint32_t command_budget(std::string_view selected_text) {
  // Only the selection counts, not the command: up to 32 words give 128, and 512 words reach the
  // cap of 2048.
  return clamp_budget(word_count(selected_text), 4, 128, 2048);
}

Result<std::vector<std::int32_t>> tokenize_prompt(const llama_vocab* vocab, const Prompt& prompt) {
  std::vector<std::int32_t> out;
  if (llama_vocab_get_add_bos(vocab)) out.push_back(llama_vocab_bos(vocab));
  for (const auto& seg : prompt.segments()) {
    // A "<|im_start|>" in a value lies in a plain segment, so it is tokenised as ordinary
    // characters and opens no turn. One segment that fails makes the whole prompt fail.
    auto tokens = tokenize_text(vocab, seg.text, /*parse_special=*/seg.marker);
    if (!tokens) return Error{tokens.error()};
    out.insert(out.end(), tokens->begin(), tokens->end());
  }
  if (llama_vocab_get_add_eos(vocab)) out.push_back(llama_vocab_eos(vocab));
  return out;
}

}  // namespace wendro
