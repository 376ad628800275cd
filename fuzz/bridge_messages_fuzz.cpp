// A page's or the control channel's WebSocket message, as the bridge decodes it before anything
// reaches the application: whatever the text, decoding gives a call or a refusal, and what it
// gives can be copied and written back (the copies are what used to recurse without limit).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "platform/web/bridge_messages.h"

using namespace wendro::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = wendro::fuzz::as_text(data, size);
  DecodedPageCall page = decode_page_call(text);
  if (page.ok) {
    Json copy = page.call.args;
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
    (void)page.call.id.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    FUZZ_CHECK(!page.refusal.message.empty());  // a refusal always says why
  }
  DecodedControlCall control = decode_control_call(text);
  if (control.ok) {
    Json copy = control.call.args;
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    FUZZ_CHECK(!control.refusal.message.empty());
  }
  Target t = parse_target(text);
  (void)t;
  (void)cookie_value(text, "wendro_token");
  return 0;
}
