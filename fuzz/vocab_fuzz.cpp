// vocab.txt of a speech model: any bytes give a table or an error, never a crash or an allocation
// beyond the id limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "corvane/vocab.h"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path p = [] {
    std::string dir = "/dev/shm/wendro-fuzz-vocab-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return std::filesystem::path(dir) / "vocab.txt";
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(scratch().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto v = corvane::Vocabulary::from_file(scratch());
  if (v.ok() && v.value().size() > corvane::kMaxVocabId + 1) __builtin_trap();
  return 0;
}
