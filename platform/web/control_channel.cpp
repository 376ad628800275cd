/*
 * Keeps a table of named callbacks behind one mutex and runs one by name with JSON arguments. The
 * helpers turn single arguments into typed values, and a Status into a JSON answer, so that a
 * callback can pass their errors straight on.
 */
#include "platform/web/control_channel.h"

#include <fmt/format.h>

namespace wendro::platform {

void ControlChannel::add_verb(std::string name, Verb verb) {
  std::lock_guard lock(mutex_);
  verbs_[std::move(name)] = std::move(verb);
}

std::vector<std::string> ControlChannel::verbs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, verb] : verbs_) names.push_back(name);
  return names;
}

Result<Json> ControlChannel::run(const std::string& verb, const Json& args) const {
  // Answered before the lock below is taken, because verbs() locks the same non-recursive mutex.
  if (verb == "verbs") return Json(verbs());
  Verb fn;
  {
    std::lock_guard lock(mutex_);
    auto it = verbs_.find(verb);
    if (it == verbs_.end()) return err(fmt::format("unknown control verb `{}`", verb));
    // Copied so that the call runs unlocked: a verb may itself call run() or add_verb(), or be
    // replaced meanwhile.
    fn = it->second;
  }
  return fn(args.is_null() ? Json::object() : args);
}

Result<std::string> control_string(const Json& args, const char* key) {
  // The order matters: indexing a const JSON object with an absent key is undefined, so contains()
  // comes first.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return err(fmt::format("`{}` must be a string", key));
  return args[key].get<std::string>();
}

Result<std::int64_t> control_int(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer())
    return err(fmt::format("`{}` must be an integer", key));
  return args[key].get<std::int64_t>();
}

Result<bool> control_bool(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_boolean())
    return err(fmt::format("`{}` must be true or false", key));
  return args[key].get<bool>();
}

std::optional<std::string> control_optional_string(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string())
    return args[key].get<std::string>();
  return std::nullopt;
}

Result<Json> control_answer(Status status) {
  if (!status) return Error{status.error()};
  return Json(nullptr);
}

}  // namespace wendro::platform
