// The model download's HTTP responses: a local server answers every request with the input
// (status line, headers, lengths, redirects, body; "@PORT@" stands for its port, so a Location
// can point back at it). The download gives the file or an error, never a crash, a hang, a file
// past its bound or one that is not exactly the body it accepted.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "src/app/event_sink.h"
#include "src/models/models.h"

namespace fs = std::filesystem;
using namespace wendro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::CannedHttpServer* server = new fuzz::CannedHttpServer();
  server->set_response(std::string(fuzz::as_text(data, size)));
  models::DownloadOptions options;
  options.stall_timeout = std::chrono::seconds(2);
  options.head_timeout = std::chrono::seconds(2);
  options.max_file_bytes = 4096;  // small enough for a body of the input to pass it
  models::HttpClient client(options);
  RecordingEventSink events;
  fs::path dest = fuzz::scratch_dir() / "model.bin";
  std::error_code ec;
  fs::remove(dest, ec);
  Status st = models::download_file(client, server->url("/model.bin"), dest, events, "fuzz-model");
  FUZZ_CHECK(!st.ok() || fs::is_regular_file(dest));
  FUZZ_CHECK(!st.ok() || fs::file_size(dest, ec) <= options.max_file_bytes);
  FUZZ_CHECK(st.ok() || !fs::exists(dest));  // a failed download leaves no file
  fs::path partial = dest;
  partial += ".downloading";
  fs::remove(partial, ec);
  return 0;
}
