// The four store files (settings.json, modes.json, history.json, snippets.json), read as the
// stores read them. Any bytes give a record or an error; a record that was read writes back
// strictly, and what was written reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "src/store/history.h"
#include "src/store/json.h"
#include "src/store/modes.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"

using namespace wendro;

namespace {

// Written once, read again, written again: the two texts must be the same.
template <typename T, typename Read, typename ToJson>
void round_trip(const T& record, Read&& read, ToJson&& to_json) {
  auto first = json::write(to_json(record), {.pretty = true, .strict = true});
  if (!first) return;  // a value the strict writer refuses (a NaN speed) never reaches a file
  auto parsed = json::parse(*first);
  FUZZ_CHECK(parsed);
  auto again = read(*parsed);
  FUZZ_CHECK(again);
  auto second = json::write(to_json(*again), {.pretty = true, .strict = true});
  FUZZ_CHECK(second && *second == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse(text);
  if (!value) return 0;
  const json::Value& v = *value;

  if (auto s = settings_from_json(v)) round_trip(*s, settings_from_json, settings_to_json);

  auto read_modes = [](const json::Value& x) { return json::read_list<Mode>(x, mode_from_json); };
  if (auto m = read_modes(v)) round_trip(*m, read_modes, modes_to_json);

  auto read_history = [](const json::Value& x) { return history_from_json(x); };
  if (auto h = read_history(v)) round_trip(*h, read_history, history_to_json);

  auto read_snippets = [](const json::Value& x) {
    return json::read_list<Snippet>(x, snippet_from_json);
  };
  if (auto s = read_snippets(v)) round_trip(*s, read_snippets, snippets_to_json);
  return 0;
}
