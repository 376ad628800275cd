// vocab.txt of a speech model: any bytes give a table or an error, never a crash or an allocation
// beyond the id limit.
#include <cstddef>
#include <cstdint>

#include "corvane/vocab.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = wendro::fuzz::write_scratch("vocab.txt", wendro::fuzz::as_text(data, size));
  auto v = corvane::Vocabulary::from_file(path);
  FUZZ_CHECK(!v.ok() || v.value().size() <= corvane::kMaxVocabId + 1);
  return 0;
}
