// What the model writes, made into the text the user gets.
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "src/llm/llm.h"

namespace wendro {
namespace {

// Whether the full lower-case mapping of `line` begins with the ASCII text `prefix`. Only two
// characters outside ASCII lower-case to something holding ASCII (U+0130 to "i" + U+0307, U+212A
// to "k"); every other one stays outside ASCII and so can never match a byte of the prefix.
bool lower_starts_with(std::string_view line, std::string_view prefix) {
  std::string lowered;
  for (size_t i = 0; i < line.size() && lowered.size() < prefix.size();) {
    size_t at = i;
    char32_t c = utf8::next(line, i);
    if (c < 0x80) {
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (c == 0x212A) {
      lowered += 'k';
    } else if (c == 0x130) {
      lowered += "i\xCC\x87";
    } else {
      lowered.append(line.substr(at, i - at));
    }
  }
  return std::string_view(lowered).substr(0, prefix.size()) == prefix;
}


}  // namespace

std::string clean_llm_output(std::string_view input) {
  std::string text(input);

  // 1. Reasoning blocks; an unfinished one takes the rest of the text with it.
  for (;;) {
    size_t open = text.find("<think>");
    if (open == std::string::npos) break;
    size_t close = text.find("</think>", open + 7);
    if (close == std::string::npos) {
      text.erase(open);
      break;
    }
    text.erase(open, close + 8 - open);
  }

  // 2. Leftover template tokens, one pass each in this order.
  static constexpr std::string_view kTokens[] = {
      "<|im_start|>system", "<|im_start|>user", "<|im_start|>assistant", "<|im_start|>",
      "<|im_end|>",         "<|endoftext|>",    "<|object_ref_start|>",  "<|object_ref_end|>",
      "<|box_start|>",      "<|box_end|>",      "<|quad_start|>",        "<|quad_end|>",
      "/no_think"};
  for (auto token : kTokens) text = utf8::replace_all(text, token, "");

  // 3-4. Lines of the trimmed text; "\r\n" ends a line like "\n".
  const std::string trimmed = utf8::trim(text);
  const std::string_view whole = trimmed;
  std::vector<std::string_view> lines;
  if (!whole.empty()) {
    size_t pos = 0;
    for (;;) {
      size_t nl = whole.find('\n', pos);
      if (nl == std::string_view::npos) {
        lines.push_back(whole.substr(pos));
        break;
      }
      std::string_view line = whole.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      pos = nl + 1;
    }
  }

  // 5. A chatty first line.
  static constexpr std::string_view kPreambles[] = {
      "certainly", "sure", "here's", "here is", "of course", "absolutely",
      "i've",      "i have", "below is", "the following", "happy to"};
  size_t start = 0;
  if (!lines.empty()) {
    const std::string first = utf8::trim(lines[0]);
    for (auto p : kPreambles) {
      if (lower_starts_with(first, p)) {
        start = 1;
        break;
      }
    }
  }

  // 6. Closing offers and empty lines at the end.
  static constexpr std::string_view kSignOffs[] = {"let me know", "feel free", "i hope",
                                                   "please let me know", "if you", "note:",
                                                   "note that"};
  size_t end = lines.size();
  while (end > start) {
    const std::string last = utf8::trim(lines[end - 1]);
    bool drop = last.empty();
    for (auto p : kSignOffs) drop = drop || lower_starts_with(last, p);
    if (!drop) break;
    --end;
  }

  // 7.
  std::string out;
  for (size_t i = start; i < end; ++i) {
    if (i > start) out += '\n';
    out.append(lines[i]);
  }
  return utf8::trim(out);
}

}  // namespace wendro
