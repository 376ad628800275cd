/*
 * Turns text from the bridge's clients into checked structures: page and control messages, request
 * targets and cookies. Both message decoders go through open_envelope(), which limits the nesting,
 * parses and insists on an object. They then check their own fields and set `ok` only for a usable
 * call, or else fill `refusal`. No state is kept between calls.
 */
#include "platform/web/bridge_messages.h"

#include <fmt/format.h>

#include "platform/web/assets.h"

namespace wendro::platform {

// Tracks strings and escapes in one pass, so an escaped quote does not end a string and brackets
// after it stay uncounted. With a limit of 2, "[[[" fails at its third bracket.
bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // An unmatched closing bracket must not take the count below zero, or later openings could
        // pass the limit unnoticed.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Result<Json> parse_outside_json(std::string_view text) {
  // Checked before parsing, so a tree that is too deep is never built.
  if (!json_depth_within(text))
    return err(fmt::format("arrays and objects may be nested at most {} deep", kMaxJsonDepth));
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return err("not valid JSON");
  return j;
}

namespace {

// Shared steps of page and control messages: the tree, and the id when there is a usable one.
struct Envelope {
  Json msg;
  std::string error;
};

Envelope open_envelope(std::string_view text) {
  Result<Json> j = parse_outside_json(text);
  // This compares with the exact error text of parse_outside_json(), so the two must change
  // together.
  if (!j) return {nullptr, j.error() == "not valid JSON" ? "a message must be a JSON object"
                                                         : "a message's " + j.error()};
  if (!j->is_object()) return {nullptr, "a message must be a JSON object"};
  return {std::move(*j), ""};
}

}  // namespace

DecodedPageCall decode_page_call(std::string_view text) {
  DecodedPageCall out;
  Envelope e = open_envelope(text);
  if (!e.error.empty()) {
    out.refusal = {nullptr, e.error};
    return out;
  }
  Json& msg = e.msg;
  auto id = msg.find("id");
  if (id == msg.end() || !(id->is_number() || id->is_string())) {
    out.refusal = {nullptr, "a call needs an `id` number or string"};
    return out;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    // The id is known by now, so the client can match the refusal to its call.
    out.refusal = {*id, "a call needs a `cmd` string"};
    return out;
  }
  out.ok = true;
  out.call.id = std::move(*id);
  out.call.cmd = cmd->get<std::string>();
  // The presence of "bytes" is enough, whatever its value; `args` then stays null.
  out.call.bytes = msg.contains("bytes");
  if (!out.call.bytes) {
    auto args = msg.find("args");
    out.call.args = args != msg.end() ? std::move(*args) : Json::object();
  }
  return out;
}

DecodedControlCall decode_control_call(std::string_view text) {
  DecodedControlCall out;
  Envelope e = open_envelope(text);
  // Any JSON value serves as the id here. After an envelope error `msg` is null, and so is the id.
  Json id = e.msg.is_object() && e.msg.contains("id") ? e.msg["id"] : Json(nullptr);
  if (!e.error.empty() || !e.msg.contains("verb") || !e.msg["verb"].is_string()) {
    out.refusal = {id, e.error.empty() || e.error == "a message must be a JSON object"
                           ? std::string("a control message needs a `verb` string")
                           : e.error};
    return out;
  }
  out.ok = true;
  out.call.id = std::move(id);
  out.call.verb = e.msg["verb"].get<std::string>();
  auto args = e.msg.find("args");
  out.call.args = args != e.msg.end() ? std::move(*args) : Json::object();
  return out;
}

Target parse_target(std::string_view target) {
  Target t;
  auto q = target.find('?');
  // Left encoded, because resolve_asset() decodes the path itself; decoding twice would turn
  // "%2541" into "A".
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // Pairs are split before they are decoded, so "%26" and "%3D" can be part of a key or value.
    std::string key = percent_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    // emplace keeps the first value of a repeated key: "x=1&x=2" gives "1".
    t.query.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return t;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The "=" must follow the name directly, so a search for "a" passes over "ab=1"; the size test
    // keeps the index in range.
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

}  // namespace wendro::platform
