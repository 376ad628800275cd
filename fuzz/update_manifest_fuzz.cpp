// The update manifest (latest.json) as the updater fetches it from a local update server: any
// body gives a release, "no update" or an error, and a release's answer can be copied and written
// out as the page gets it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/updater/updater.h"

using namespace wendro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::CannedHttpServer* server = new fuzz::CannedHttpServer();
  std::string_view body = fuzz::as_text(data, size);
  server->set_response("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       std::string(body));
  updater::UpdaterOptions options;
  options.manifest_url = server->url("/latest.json");
  options.current_version = "1.0.0";
  options.program_dir = fuzz::scratch_dir();
  updater::Updater u(options);
  auto release = u.check();
  if (release.ok()) {
    updater::Json copy = *release;
    (void)copy.dump(-1, ' ', false, updater::Json::error_handler_t::replace);
    if (!copy.is_null()) FUZZ_CHECK(copy.contains("rid") && copy.contains("version"));
  } else {
    FUZZ_CHECK(!release.error().empty());
  }
  return 0;
}
