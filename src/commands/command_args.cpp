/*
 * Looks up one argument by key, converts it with a reader and words the refusal if either step
 * fails. The typed getters go through read, which calls value first, so a missing key is reported
 * before the reader runs.
 */
#include "src/commands/command_args.h"

#include <fmt/format.h>

namespace wendro {

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_state_text(std::string_view command) {
  return fmt::format("state not managed for field `state` on command `{}`", command);
}

Result<json::Value> CommandArgs::value(std::string_view key) const {
  // Tested before the lookup, so a bytes call gets this reason instead of a missing key.
  if (bytes_payload_) {
    return refuse(key, fmt::format("command {} expected a value for key {} but the IPC call used a "
                                   "bytes payload",
                                   command_, key));
  }
  if (payload_.is_object()) {
    auto it = payload_.find(key);
    // A key that is present but null counts as found; the reader decides whether null is
    // acceptable.
    if (it != payload_.end()) return json::from_nlohmann(*it);
  }
  return refuse(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  return read(key, json::read_string);
}

Result<std::vector<std::string>> CommandArgs::strings(std::string_view key) const {
  return read(key, json::read_string_list);
}

Result<std::map<std::string, std::string>> CommandArgs::string_map(std::string_view key) const {
  return read(key, [](const json::Value& v) -> Result<std::map<std::string, std::string>> {
    if (v.kind != json::Value::Kind::Object) return json::invalid_type(v, "a map");
    std::map<std::string, std::string> out;
    for (const auto& [name, item] : v.members) {
      auto s = json::read_string(item);
      // One item that read_string rejects refuses the whole map, and the refusal names the outer
      // key, not the item.
      if (!s) return err(s.error());
      out.insert_or_assign(name, std::move(*s));
    }
    return out;
  });
}

Result<std::size_t> CommandArgs::variant(std::string_view key,
                                         std::initializer_list<std::string_view> names) const {
  return read(key, [&](const json::Value& v) { return json::read_variant(v, names); });
}

}  // namespace wendro
