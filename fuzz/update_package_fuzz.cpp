// The update package as the updater unpacks and installs it: the input is the tar archive (gzip-
// compressed here unless it already is, so the fuzzer reaches the tar reader). Any input gives
// files under safe relative names, each once, within the size limit, or an error; an install of
// them into an empty program folder either puts exactly those files there or, when it fails,
// leaves the folder empty.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "platform/updater/package.h"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

constexpr std::size_t kLimit = 1 << 20;

std::string gzip(std::string_view in) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool safe(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  for (const auto& part : fs::path(path))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  std::string package = input.starts_with("\x1f\x8b") ? std::string(input) : gzip(input);
  auto files = updater::unpack_package(package, kLimit);
  if (!files.ok()) {
    FUZZ_CHECK(!files.error().empty());
    return 0;
  }
  std::set<std::string> seen;
  std::size_t total = 0;
  for (const auto& f : *files) {
    FUZZ_CHECK(safe(f.path));
    FUZZ_CHECK(seen.insert(f.path).second);
    total += f.bytes.size();
  }
  FUZZ_CHECK(total <= kLimit);

  fs::path program = fuzz::scratch_dir() / "program";
  std::error_code ec;
  fs::remove_all(program, ec);
  fs::create_directories(program, ec);
  Status installed = updater::install_files(*files, program);
  if (installed.ok()) {
    for (const auto& f : *files) FUZZ_CHECK(read(program / f.path) == f.bytes);
  } else {
    FUZZ_CHECK(fs::is_empty(program, ec));
  }
  fs::remove_all(program, ec);
  return 0;
}
