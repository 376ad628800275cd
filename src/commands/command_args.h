// Decoding a command's arguments from the JSON object a page sent. Every failure is one text of the
// form "invalid args `<key>` for command `<name>`: <reason>", built before the handler runs, so a
// refused call changes nothing.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "src/store/json.h"

namespace wendro {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// The shell's text for a command that needs the application state before it is registered.
std::string missing_state_text(std::string_view command);

// Reads the arguments of one call in declaration order; each getter returns the decoded value or
// the complete refusal text.
class CommandArgs {
 public:
  // `payload` is the arguments object (any other JSON value lacks every key); `bytes_payload` says
  // the channel carried raw bytes instead of JSON.
  CommandArgs(std::string_view command, const json::Json& payload, bool bytes_payload)
      : command_(command), payload_(payload), bytes_payload_(bytes_payload) {}

  std::string_view command() const { return command_; }

  // The value under `key`, or the missing-key / bytes-payload refusal.
  Result<json::Value> value(std::string_view key) const;

  // The value under `key` decoded by `read_value` (json::Value -> Result<T>), whose error becomes
  // the refusal of that key.
  template <typename ReadValue>
  auto read(std::string_view key, ReadValue&& read_value) const
      -> decltype(read_value(std::declval<const json::Value&>())) {
    auto v = value(key);
    if (!v) return Error{v.error()};
    auto r = read_value(*v);
    if (!r) return refuse(key, r.error());
    return r;
  }

  Result<std::string> string(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;
  Result<std::map<std::string, std::string>> string_map(std::string_view key) const;
  // One of `names` (see json::read_variant), giving its index.
  Result<std::size_t> variant(std::string_view key,
                              std::initializer_list<std::string_view> names) const;

  // Wraps the reason a record's own reader gave ("missing field `language`").
  Error refuse(std::string_view key, std::string_view reason) const {
    return err(invalid_args_text(command_, key, reason));
  }

 private:
  std::string_view command_;
  const json::Json& payload_;
  bool bytes_payload_;
};

}  // namespace wendro
