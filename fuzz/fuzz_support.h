// What the fuzz targets share: the input as text, a scratch file for readers that take a path, a
// local HTTP server that answers every request with the input, and the check that stops a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// A broken promise of the code under test: libFuzzer keeps the input as crash-*.
#define FUZZ_CHECK(cond)              \
  do {                                \
    if (!(cond)) __builtin_trap();    \
  } while (0)

namespace wendro::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Only errors reach the log: a target runs its reader millions of times.
void quiet_logs();

// A folder of this target's own in /dev/shm, removed when the process ends.
const std::filesystem::path& scratch_dir();

// `bytes` written to scratch_dir()/name; the path of the file.
std::filesystem::path write_scratch(std::string_view name, std::string_view bytes);

// Every `from` in `s` replaced by `to` (placeholders such as "@PORT@" in the seeds).
void replace_all(std::string& s, std::string_view from, std::string_view to);

// A server on 127.0.0.1 that answers every request, once its headers are in, with the bytes last
// given to set_response() and then closes. It lives as long as the process.
class CannedHttpServer {
 public:
  CannedHttpServer();
  std::uint16_t port() const;
  // "@PORT@" in `bytes` becomes the port, so a Location can point back here.
  void set_response(std::string bytes);
  std::string url(std::string_view path) const;  // http://127.0.0.1:<port><path>

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace wendro::fuzz
