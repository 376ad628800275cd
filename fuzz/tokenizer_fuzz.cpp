// A streaming model's tokenizer.json: any text gives a tokenizer or an error; a tokenizer then
// decodes any ids (known, unknown, special) without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "corvane/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = corvane::Tokenizer::from_json(text);
  if (!t.ok()) return 0;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 64; ++i) ids.push_back(i);
  ids.push_back(0xFFFFFFFFu);
  (void)t.value().decode(ids, false);
  (void)t.value().decode(ids, true);
  (void)t.value().token_to_id("\xE2\x96\x81");
  return 0;
}
