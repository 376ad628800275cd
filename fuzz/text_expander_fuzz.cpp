// The text expander's readers of what the user types and stores: key events into the typed
// buffer, trigger matching against the snippets, and the placeholders of a snippet's body.
// Input: "<trigger>\t<body>" lines, a NUL, the typed keys (0x08 Backspace, 0x01 a reset, the
// rest one key event's text each), a NUL, the clipboard's text and the form's value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz_support.h"
#include "platform/fake/fakes.h"
#include "src/text_expander/placeholders.h"
#include "src/text_expander/trigger_match.h"
#include "src/text_expander/typed_buffer.h"

using namespace wendro;
using namespace wendro::text_expander;

namespace {

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The three parts; a missing one is empty.
  std::string_view parts[3];
  std::string_view rest = fuzz::as_text(data, size);
  for (auto& part : parts) {
    std::size_t end = std::min(rest.find('\0'), rest.size());
    part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }

  std::vector<Snippet> snippets;
  for (std::size_t at = 0; at < parts[0].size();) {
    std::size_t end = std::min(parts[0].find('\n', at), parts[0].size());
    std::string_view line = parts[0].substr(at, end - at);
    at = end + 1;
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    snippets.push_back({std::to_string(snippets.size()), std::string(line.substr(0, tab)), "t",
                        std::string(line.substr(tab + 1))});
  }

  static platform::FakeClock* clock = [] {
    auto* c = new platform::FakeClock;
    c->pin(std::chrono::system_clock::time_point(std::chrono::seconds(1740863130)));
    return c;
  }();
  static platform::FakeClipboard* clipboard = new platform::FakeClipboard;
  (void)clipboard->set_text(std::string(parts[2]));
  PlaceholderSources sources{*clock, *clipboard};

  TypedBuffer typed;
  std::string_view keys = parts[1];
  for (std::size_t i = 0; i < keys.size();) {
    unsigned char b = static_cast<unsigned char>(keys[i]);
    if (b == 0x08) {
      typed.backspace();
      ++i;
    } else if (b == 0x01) {
      typed.reset();
      ++i;
    } else if (b == ' ') {
      typed.append_space();
      ++i;
    } else if (auto c = event_to_char(keys.substr(i, 4))) {
      typed.append(*c);
      i += utf8_length(*c);
    } else {
      ++i;
    }

    // The buffer stays whole UTF-8, and its lengths (cleared at a trim) cover whole characters at
    // its end, so a Backspace never cuts a character in two.
    const std::string& text = typed.text();
    FUZZ_CHECK(utf8::valid(text));
    std::size_t sum = 0;
    for (std::size_t len : typed.char_lens()) {
      FUZZ_CHECK(len >= 1 && len <= 4);
      sum += len;
    }
    FUZZ_CHECK(sum <= text.size());
    FUZZ_CHECK(utf8::valid(std::string_view(text).substr(text.size() - sum)));

    // A match never deletes more than was typed, and its fields are in its body.
    if (auto m = find_trigger_match(text, snippets)) {
      FUZZ_CHECK(m->delete_count >= 1 && m->delete_count <= utf8::length(text));
      std::map<std::string, std::string> values;
      for (const auto& f : m->fields) {
        FUZZ_CHECK(m->snippet.body.find("{" + f + "}") != std::string::npos);
        values[f] = std::string(parts[2]);
      }
      (void)fill_snippet(m->snippet.body, values, sources);
    }
  }

  for (const auto& s : snippets) {
    std::string out = process_placeholders(s.body, sources);
    if (s.body.find('{') == std::string::npos) FUZZ_CHECK(out == s.body);
    (void)fill_snippet(s.body, {{std::string(parts[2]), s.trigger}}, sources);
  }
  return 0;
}
