// What the bridge reads from its clients, decoded without sockets so that tests and the fuzz
// targets reach every branch: the JSON of page and control messages (with the nesting limit that
// keeps every later copy of the tree shallow), request targets and cookies.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "base/json_limits.h"
#include "base/result.h"

namespace wendro::platform {

// kMaxJsonDepth (base/json_limits.h) holds for every message: nlohmann's parser does not recurse,
// but copying, dumping and converting its tree do.

// True when no array or object in `text` is nested deeper than `max_depth` (brackets inside
// strings do not count). Linear, and needs no valid JSON: the parse that follows judges that.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// One JSON value from outside: nesting past kMaxJsonDepth or invalid JSON is an error that says
// which.
Result<Json> parse_outside_json(std::string_view text);

// A page's call: {"id": <number or string>, "cmd": "<name>", "args": {...}} or, for a call
// whose payload is raw bytes, "bytes" in place of "args".
struct PageCall {
  Json id;
  std::string cmd;
  Json args;
  bool bytes = false;
};
struct PageRefusal {
  Json id;  // null when the message had no usable id
  std::string message;
};
// Either the call or the refusal to answer with.
struct DecodedPageCall {
  bool ok = false;
  PageCall call;
  PageRefusal refusal;
};
DecodedPageCall decode_page_call(std::string_view text);

// A control message: {"id": ..., "verb": "<name>", "args": {...}}.
struct ControlCall {
  Json id;
  std::string verb;
  Json args;
};
struct DecodedControlCall {
  bool ok = false;
  ControlCall call;
  PageRefusal refusal;
};
DecodedControlCall decode_control_call(std::string_view text);

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};
// "/index.html?token=ab&x=1#frag": the path as sent and the percent-decoded query pairs.
Target parse_target(std::string_view target);
// The value of cookie `name` in a Cookie header, "" when absent.
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace wendro::platform
