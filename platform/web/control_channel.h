// The control channel: named verbs through which a test drives the fake platform (press a
// shortcut, put an application in front, read the windows, the clipboard, the keys sent...).
// Every seam adds its own verbs; the bridge serves them on a WebSocket of their own:
//   {"id": 1, "verb": "press_shortcut", "args": {"shortcut": "Alt+Space"}}
//   -> {"id": 1, "result": ...}  or  {"id": 1, "error": "<message>"}
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace wendro::platform {

class ControlChannel {
 public:
  using Verb = std::function<Result<Json>(const Json& args)>;

  // A later verb of the same name replaces the earlier one.
  void add_verb(std::string name, Verb verb);
  std::vector<std::string> verbs() const;
  // An unknown verb is an error naming it; "verbs" lists them all.
  Result<Json> run(const std::string& verb, const Json& args) const;

 private:
  mutable std::mutex mutex_;  // guards verbs_
  std::map<std::string, Verb> verbs_;
};

// Small readers for verb arguments, with errors that name the key.
Result<std::string> control_string(const Json& args, const char* key);
Result<std::int64_t> control_int(const Json& args, const char* key);
Result<bool> control_bool(const Json& args, const char* key);
// None when the key is absent, null or not a string (a verb that clears a failure takes null).
std::optional<std::string> control_optional_string(const Json& args, const char* key);
// A verb's answer for what it did: null, or the error.
Result<Json> control_answer(Status status);

}  // namespace wendro::platform
