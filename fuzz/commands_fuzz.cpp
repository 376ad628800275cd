// Every command's arguments, through the path a page's call takes: the message is decoded as the
// bridge decodes it and dispatched to the real command table of an application on the fake
// platform (its data folder a temporary one). The input is "<command>\n<arguments JSON>"; a name
// that is not one of the commands picks one by its bytes, so mutations keep reaching all of them.
// Every call is answered, a refusal of the arguments says which key, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/web/bridge_messages.h"
#include "src/commands/commands.h"
#include "src/tests/app_fixture.h"

using namespace wendro;

namespace {

// The application is made anew now and then, so the stores the calls fill stay small.
constexpr int kRunsPerApp = 500;

struct Harness {
  Harness() {
    hub.set_response("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Downloads reach this machine only.
    ::setenv("WENDRO_MODEL_HUB_URL", hub.url("").c_str(), 1);
    ::setenv("WENDRO_CMUDICT_URL", hub.url("/cmudict").c_str(), 1);
  }
  testing::TestApp& app() {
    if (!current || ++runs > kRunsPerApp) {
      current.reset();
      current = std::make_unique<testing::TestApp>();
      current->setup();
      fuzz::quiet_logs();
      runs = 0;
    }
    return *current;
  }
  fuzz::CannedHttpServer hub;
  std::unique_ptr<testing::TestApp> current;
  int runs = 0;
};

std::string_view pick_command(std::string_view name) {
  if (find_command(name)) return name;
  auto table = command_table();
  std::size_t h = 0;
  for (unsigned char c : name) h = h * 31 + c;
  return table[h % table.size()].name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness();
  std::string_view text = fuzz::as_text(data, size);
  std::size_t eol = text.find('\n');
  std::string_view name = pick_command(text.substr(0, eol));
  std::string_view args = eol == std::string_view::npos ? "{}" : text.substr(eol + 1);

  // The page's message as the bridge reads it off the socket.
  std::string message = "{\"id\":1,\"cmd\":\"" + std::string(name) + "\",\"args\":" +
                        std::string(args) + "}";
  platform::DecodedPageCall decoded = platform::decode_page_call(message);
  if (!decoded.ok) {
    FUZZ_CHECK(!decoded.refusal.message.empty());
    return 0;
  }
  platform::Json& a = decoded.call.args;
  // A file to transcribe is the path's text written to a scratch file, never a path of the machine.
  if (name.starts_with("transcribe_") && a.is_object() && a.contains("path") &&
      a["path"].is_string())
    a["path"] = fuzz::write_scratch("input.wav", a["path"].get<std::string>()).string();

  testing::TestApp& app = harness->app();
  auto r = app.call(decoded.call.cmd, std::move(a), "settings", decoded.call.bytes);
  FUZZ_CHECK(r->answered());
  if (!r->ok() && r->error().starts_with("invalid args `"))
    FUZZ_CHECK(r->error().find("` for command `" + std::string(name) + "`") != std::string::npos);
  return 0;
}
