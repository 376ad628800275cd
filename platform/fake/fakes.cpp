/*
 * Replaces the operating system's services with in-memory objects that record what the program
 * asks and answer from settable state, and adds control channel verbs that drive and inspect them.
 * The verbs capture their objects by reference, so those must outlive the channel's use of them. A
 * simulated user keystroke goes from the tap into the key synthesizer's document, then as an event
 * into listener queues, and reaches callbacks on the threads blocked in run(). Keys the program
 * sends take the reverse path, from synthesizer to document to tap. The synthesizer calls
 * clipboard, workspace and tap while holding its own lock, so none of these may call back into it
 * under theirs.
 */
#include "platform/fake/fakes.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <thread>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/running_program.h"
#include "platform/web/control_channel.h"

namespace wendro::platform {

// ---------------------------------------------------------------- monitors

FakeMonitors::FakeMonitors()
    : monitors_{Monitor{"Fake Display", {1920, 1080}, {0, 0}, 1.0}}, primary_(0) {}

std::vector<Monitor> FakeMonitors::all() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> FakeMonitors::primary() const {
  std::lock_guard lock(mutex_);
  // set() stores the index unchecked, so the range is tested here: index 2 with two monitors gives
  // nullopt, the same as no primary at all.
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

// List and index change under one lock, so primary() cannot pair a new list with an old index.
// Separate calls to all() and primary() can still fall on either side of a change.
void FakeMonitors::set(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

namespace {

// Positive numbers built in-process are signed JSON integers, parsed ones unsigned: take either.
bool is_whole(const Json& j) {
  return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

}  // namespace

// Parses into a local list and installs it after the last check, so a returned error leaves the
// previous monitors in place. A monitor's own `primary` flag overrides the argument, and the last
// flagged monitor wins.
Status set_monitors_from_json(FakeMonitors& monitors, const Json& list,
                              std::optional<std::size_t> primary) {
  if (!list.is_array()) return err("monitors must be a JSON array");
  std::vector<Monitor> out;
  for (const auto& m : list) {
    if (!m.is_object() || !m.contains("width") || !m.contains("height") ||
        !is_whole(m["width"]) || !is_whole(m["height"]))
      return err("every monitor needs a whole `width` and `height`");
    Monitor mon;
    // The default number is the position in the list, not a count of unnamed monitors: an unnamed
    // third entry becomes "Display 3" even if the first two have names.
    mon.name = m.value("name", fmt::format("Display {}", out.size() + 1));
    mon.size = {m["width"].get<std::uint32_t>(), m["height"].get<std::uint32_t>()};
    mon.position = {m.value("x", 0), m.value("y", 0)};
    mon.scale_factor = m.value("scale", 1.0);
    // The negated test also turns away NaN, which `scale <= 0` would let through.
    if (!(mon.scale_factor > 0)) return err("a monitor's `scale` must be above 0");
    // Taken before push_back, so out.size() is the index this monitor is about to get.
    if (m.value("primary", false)) primary = out.size();
    out.push_back(std::move(mon));
  }
  // An empty list is accepted as long as no primary is given; with primary 0 it fails here, since
  // 0 >= 0.
  if (primary && *primary >= out.size()) return err("`primary` names no monitor");
  monitors.set(std::move(out), primary);
  return {};
}

void add_monitor_verbs(ControlChannel& c, FakeMonitors& monitors) {
  c.add_verb("set_monitors", [&monitors](const Json& a) -> Result<Json> {
    std::optional<std::size_t> primary;
    // A `primary` that is not a whole number counts as absent, which leaves the choice to the
    // flags in the list.
    if (a.contains("primary") && is_whole(a["primary"]))
      primary = a["primary"].get<std::size_t>();
    return control_answer(
        set_monitors_from_json(monitors, a.value("monitors", Json::array()), primary));
  });
}

// ---------------------------------------------------------------- launch at login

Status FakeLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
  // A set failure is reported before anything changes. changes_ therefore counts successful calls,
  // including repeated ones: enabling twice gives 2.
  if (failure_) return err(*failure_);
  enabled_ = true;
  ++changes_;
  return {};
}

Status FakeLaunchAtLogin::disable() {
  std::lock_guard lock(mutex_);
  if (failure_) return err(*failure_);
  enabled_ = false;
  ++changes_;
  return {};
}

// Reads the state even while fail_with() makes enable() and disable() fail, so the effect of a
// failed change can be checked.
Result<bool> FakeLaunchAtLogin::is_enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

// The failure stays in force for later calls until nullopt lifts it.
void FakeLaunchAtLogin::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void add_launch_at_login_verbs(ControlChannel& c, FakeLaunchAtLogin& login) {
  c.add_verb("launch_at_login", [&login](const Json&) -> Result<Json> {
    auto on = login.is_enabled();
    if (!on) return Error{on.error()};
    return Json{{"enabled", *on}, {"changes", login.changes()}};
  });
  c.add_verb("fail_launch_at_login", [&login](const Json& a) -> Result<Json> {
    login.fail_with(control_optional_string(a, "error"));
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- URL opener

Status FakeUrlOpener::open(std::string_view url) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so a refused URL shows up in attempted() but not in
  // opened().
  attempted_.emplace_back(url);
  if (failure_) return err(*failure_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> FakeUrlOpener::attempted() const {
  std::lock_guard lock(mutex_);
  return attempted_;
}

void FakeUrlOpener::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void add_url_opener_verbs(ControlChannel& c, FakeUrlOpener& opener) {
  c.add_verb("urls_opened",
             [&opener](const Json&) -> Result<Json> { return Json(opener.opened()); });
  c.add_verb("fail_url_opener", [&opener](const Json& a) -> Result<Json> {
    opener.fail_with(control_optional_string(a, "error"));
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- process control

void FakeProcessControl::exit(int code) {
  {
    // The lock ends with this block, so shell_->exit() runs without it and whatever it triggers
    // can still call exits().
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  // Without a shell the exit code is just recorded and the caller carries on running.
  if (shell_) shell_->exit(code);
}

Status FakeProcessControl::restart() {
  // Counted before exec_ is looked at, so a restart that launches nothing still shows in
  // restarts().
  ++restarts_;
  std::vector<std::string> argv;
  {
    std::lock_guard lock(mutex_);
    // With exec_ off, a restart reports success and the current process goes on.
    if (!exec_) return {};
    // Copied out so that exec_program() runs without the lock and a concurrent set_argv() cannot
    // change the list under it.
    argv = argv_;
  }
  return exec_program(argv);
}

void FakeProcessControl::set_argv(std::vector<std::string> argv) {
  std::lock_guard lock(mutex_);
  argv_ = std::move(argv);
}

void FakeProcessControl::exec_on_restart(bool on) {
  std::lock_guard lock(mutex_);
  exec_ = on;
}

std::vector<int> FakeProcessControl::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

void add_process_verbs(ControlChannel& c, FakeProcessControl& process) {
  c.add_verb("process", [&process](const Json&) -> Result<Json> {
    return Json{{"exits", process.exits()}, {"restarts", process.restarts()}};
  });
  c.add_verb("exec_on_restart", [&process](const Json& a) -> Result<Json> {
    auto on = control_bool(a, "enabled");
    if (!on) return Error{on.error()};
    process.exec_on_restart(*on);
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- permissions

namespace {

// Used both for the initial grants and for the `permissions` answer. A Permission left out of this
// list would start as denied and be missing from that answer.
constexpr Permission kAllPermissions[] = {
    Permission::Accessibility,   Permission::Camera,     Permission::FullDiskAccess,
    Permission::InputMonitoring, Permission::Microphone, Permission::ScreenRecording,
};

}  // namespace

FakePermissions::FakePermissions() {
  for (auto p : kAllPermissions) granted_[p] = true;
}

bool FakePermissions::check(Permission p) {
  std::lock_guard lock(mutex_);
  return granted_[p];
}

// Shows no prompt and grants nothing: it notes the request, repeats included, and returns the
// current setting. check() gives the same result without leaving a trace.
bool FakePermissions::request(Permission p) {
  std::lock_guard lock(mutex_);
  requests_.push_back(p);
  return granted_[p];
}

void FakePermissions::set(Permission p, bool granted) {
  std::lock_guard lock(mutex_);
  granted_[p] = granted;
}

std::vector<Permission> FakePermissions::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void add_permission_verbs(ControlChannel& c, FakePermissions& permissions) {
  c.add_verb("permissions", [&permissions](const Json&) -> Result<Json> {
    Json map = Json::object();
    for (auto p : kAllPermissions) map[std::string(permission_name(p))] = permissions.check(p);
    return map;
  });
  c.add_verb("set_permission", [&permissions](const Json& a) -> Result<Json> {
    auto name = control_string(a, "name");
    if (!name) return Error{name.error()};
    auto granted = control_bool(a, "granted");
    if (!granted) return Error{granted.error()};
    auto p = permission_from_name(*name);
    // Arguments are checked before set() is called, so an unknown name changes no permission.
    if (!p) return err(fmt::format("unknown permission `{}`", *name));
    permissions.set(*p, *granted);
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- clock

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  // A pinned clock stands still between advances: pinned at 1000 ms and advanced by 250, it reads
  // 1250 however much real time has passed.
  if (pinned_) return *pinned_ + advanced_;
  // Unpinned, the real clock keeps running and the advances are added on top.
  return std::chrono::system_clock::now() + advanced_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  // Uses the same advanced_ as now(), so after a pin one advance() moves both clocks by the same
  // amount.
  if (pinned_) return steady_base_ + advanced_;
  return std::chrono::steady_clock::now() + advanced_;
}

std::tm FakeClock::local_time(std::chrono::system_clock::time_point when) const {
  std::chrono::seconds offset;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the conversion below runs without the lock.
    offset = offset_;
  }
  // Shifts the instant first and then breaks it down as UTC, so the host's time zone has no
  // influence. With an offset of 3600, 23:30 UTC comes out as 00:30 on the next day.
  std::time_t t = std::chrono::system_clock::to_time_t(when + offset);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

void FakeClock::pin(std::chrono::system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  pinned_ = when;
  // Earlier advances are dropped, so now() returns exactly `when` right after a pin.
  advanced_ = {};
  // The steady clock has no calendar time to be pinned to, so it is frozen at its real reading of
  // this moment.
  steady_base_ = std::chrono::steady_clock::now();
}

void FakeClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  // Advances add up: 200 ms and then 300 ms give 500 ms, until the next pin.
  advanced_ += by;
}

void FakeClock::set_utc_offset(std::chrono::seconds offset) {
  std::lock_guard lock(mutex_);
  offset_ = offset;
}

void add_clock_verbs(ControlChannel& c, FakeClock& clock) {
  c.add_verb("set_time", [&clock](const Json& a) -> Result<Json> {
    auto ms = control_int(a, "unixMs");
    if (!ms) return Error{ms.error()};
    clock.pin(std::chrono::system_clock::time_point(std::chrono::milliseconds(*ms)));
    return Json(nullptr);
  });
  c.add_verb("advance_time", [&clock](const Json& a) -> Result<Json> {
    auto ms = control_int(a, "ms");
    if (!ms) return Error{ms.error()};
    clock.advance(std::chrono::milliseconds(*ms));
    return Json(nullptr);
  });
  c.add_verb("set_utc_offset", [&clock](const Json& a) -> Result<Json> {
    auto seconds = control_int(a, "seconds");
    if (!seconds) return Error{seconds.error()};
    clock.set_utc_offset(std::chrono::seconds(*seconds));
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- global shortcuts

Status FakeGlobalShortcuts::unregister_all() {
  // Refusals set by refuse() are kept, so a refused accelerator still fails when it is registered
  // again.
  std::lock_guard lock(mutex_);
  handlers_.clear();
  order_.clear();
  return {};
}

Status FakeGlobalShortcuts::register_shortcut(std::string_view accelerator,
                                              ShortcutHandler handler) {
  // Lookups use the normalized form, so two spellings that normalize to the same text are one
  // shortcut. The error messages below quote the caller's spelling.
  auto canonical = normalize_accelerator(accelerator);
  if (!canonical) return Error{canonical.error()};
  std::lock_guard lock(mutex_);
  // Refusal is tested before duplication, so a shortcut refused after it was registered reports
  // the refusal on a second attempt.
  if (std::find(refused_.begin(), refused_.end(), *canonical) != refused_.end())
    return err(fmt::format("{} is already taken by another application", accelerator));
  if (handlers_.count(*canonical))
    return err(fmt::format("{} is already registered", accelerator));
  handlers_[*canonical] = std::move(handler);
  // Keeps the order of registration for registered(). handlers_ and order_ must change together
  // under the lock, or the list and the lookups would disagree.
  order_.push_back(*canonical);
  return {};
}

bool FakeGlobalShortcuts::is_registered(std::string_view accelerator) const {
  auto canonical = normalize_accelerator(accelerator);
  // An accelerator that cannot be normalized cannot have been registered, so the answer is false
  // and not an error.
  if (!canonical) return false;
  std::lock_guard lock(mutex_);
  return handlers_.count(*canonical) > 0;
}

// Delivers one press or release to the registered handler. An error means the accelerator is
// invalid or unregistered; success says nothing about what the handler did.
Status FakeGlobalShortcuts::edge(std::string_view accelerator, ShortcutState state) {
  auto canonical = normalize_accelerator(accelerator);
  if (!canonical) return Error{canonical.error()};
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(*canonical);
    if (it == handlers_.end())
      return err(fmt::format("no shortcut {} is registered", *canonical));
    // The copy lets the handler run without the lock, so it may register or unregister shortcuts
    // itself, and it stays callable if it is unregistered in the meantime.
    handler = it->second;
  }
  // With a shell the handler is posted, so this call can return before the handler has run.
  // Without one it runs right here on the caller's thread.
  if (shell_)
    shell_->post([handler, state] { handler(state); });
  else
    handler(state);
  return {};
}

Status FakeGlobalShortcuts::press(std::string_view a) { return edge(a, ShortcutState::Pressed); }
Status FakeGlobalShortcuts::release(std::string_view a) {
  return edge(a, ShortcutState::Released);
}

// Affects later registrations; a handler already registered under this accelerator stays and still
// gets its edges.
void FakeGlobalShortcuts::refuse(std::string_view accelerator) {
  auto canonical = normalize_accelerator(accelerator);
  std::lock_guard lock(mutex_);
  // Text that does not normalize is kept as given so that the call needs no error path.
  refused_.push_back(canonical ? *canonical : std::string(accelerator));
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return order_;
}

void add_shortcut_verbs(ControlChannel& c, FakeGlobalShortcuts& shortcuts) {
  // Builds the handler for either verb; `press` is captured by value because the returned lambda
  // outlives this call.
  auto edge = [&shortcuts](bool press) {
    return [&shortcuts, press](const Json& a) -> Result<Json> {
      auto s = control_string(a, "shortcut");
      if (!s) return Error{s.error()};
      return control_answer(press ? shortcuts.press(*s) : shortcuts.release(*s));
    };
  };
  c.add_verb("press_shortcut", edge(true));
  c.add_verb("release_shortcut", edge(false));
  c.add_verb("refuse_shortcut", [&shortcuts](const Json& a) -> Result<Json> {
    auto s = control_string(a, "shortcut");
    if (!s) return Error{s.error()};
    shortcuts.refuse(*s);
    return Json(nullptr);
  });
  c.add_verb("shortcuts",
             [&shortcuts](const Json&) -> Result<Json> { return Json(shortcuts.registered()); });
}

// ---------------------------------------------------------------- clipboard

Result<std::optional<std::string>> FakeClipboard::get_text() {
  std::lock_guard lock(mutex_);
  // The standing failure comes first, so a one-time read failure is not used up while it lasts.
  if (failure_) return err(*failure_);
  // exchange() empties read_failure_ as it reports it, so the read after this one works again.
  if (read_failure_) return err(*std::exchange(read_failure_, std::nullopt));
  return text_;
}

Status FakeClipboard::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (failure_) return err(*failure_);
  text_ = text;
  return {};
}

Status FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  if (failure_) return err(*failure_);
  // Leaves no text at all, which get_text() reports as nullopt; an empty string set by set_text()
  // stays distinct from that.
  text_.reset();
  return {};
}

// Ignores both kinds of failure, so the content can be inspected while the program's own reads
// fail. It does not use up a one-time failure either.
std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void FakeClipboard::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void FakeClipboard::fail_next_read(std::string message) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
}

void add_clipboard_verbs(ControlChannel& c, FakeClipboard& clipboard) {
  c.add_verb("clipboard", [&clipboard](const Json&) -> Result<Json> {
    auto t = clipboard.text();
    return t ? Json(*t) : Json(nullptr);
  });
  c.add_verb("set_clipboard", [&clipboard](const Json& a) -> Result<Json> {
    // Text sets the clipboard and its absence clears it. Both go through the same methods as the
    // program, so a failure set by `fail_clipboard` comes back here too.
    if (auto t = control_optional_string(a, "text")) return control_answer(clipboard.set_text(*t));
    return control_answer(clipboard.clear());
  });
  c.add_verb("fail_clipboard", [&clipboard](const Json& a) -> Result<Json> {
    clipboard.fail_with(control_optional_string(a, "error"));
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- key synthesis

namespace {

bool has_modifier(const KeyStroke& k, std::string_view m) {
  return std::find(k.modifiers.begin(), k.modifiers.end(), m) != k.modifiers.end();
}

// One code point, not a key name.
bool is_one_character(std::string_view key) {
  // The first character must span the whole key: "é" passes with 2 of 2 bytes, "Tab" fails with 1
  // of 3.
  return !key.empty() && utf8::sequence_length(key, 0) == key.size();
}

// Start of the character that ends at `end`.
std::size_t previous_code_point(const std::string& s, std::size_t end) {
  // The test for 0 keeps `end - 1` from wrapping round at the start of the text.
  return end == 0 ? 0 : utf8::char_start(s, end - 1);
}

std::size_t next_code_point(const std::string& s, std::size_t from) {
  // At the end of the text the offset stays put, so Right does not move and ForwardDelete erases
  // nothing.
  if (from >= s.size()) return s.size();
  utf8::next(s, from);
  return from;
}

// Puts `text` in place of the selection and the caret behind it: in "hello" with start 1 and
// length 3, inserting "i" gives "hio" with the caret at 2. A zero length inserts, an empty `text`
// deletes. Offsets are bytes, clamped because string::replace throws for a start past the end.
void replace_selection(FakeDocument& d, const std::string& text) {
  std::size_t start = std::min(d.selection_start, d.text.size());
  std::size_t len = std::min(d.selection_length, d.text.size() - start);
  d.text.replace(start, len, text);
  d.selection_start = start + text.size();
  d.selection_length = 0;
}

void move_caret(FakeDocument& d, std::size_t to) {
  d.selection_start = std::min(to, d.text.size());
  d.selection_length = 0;
}

// Named keys of a US keyboard: virtual key code and the text the system gives the key-down.
struct NamedKey {
  std::string_view name;
  std::uint16_t code;
  std::string_view text;
};
// Names must match exactly. A literal " " is in neither this table nor the next, which is why
// type_text() turns white space into key names first.
constexpr NamedKey kNamedKeys[] = {
    {"Return", key_code::kReturn, "\r"},
    {"Tab", key_code::kTab, "\t"},
    {"Space", key_code::kSpace, " "},
    {"Backspace", key_code::kBackspace, "\x7f"},
    {"Escape", key_code::kEscape, "\x1b"},
    {"Home", key_code::kHome, "\uF729"},
    {"PageUp", key_code::kPageUp, "\uF72C"},
    {"ForwardDelete", key_code::kForwardDelete, "\uF728"},
    {"End", key_code::kEnd, "\uF72B"},
    {"PageDown", key_code::kPageDown, "\uF72D"},
    {"Left", key_code::kLeftArrow, "\uF702"},
    {"Right", key_code::kRightArrow, "\uF703"},
    {"Down", key_code::kDownArrow, "\uF701"},
    {"Up", key_code::kUpArrow, "\uF700"},
    {"F1", 122, "\uF704"},  {"F2", 120, "\uF705"},  {"F3", 99, "\uF706"},
    {"F4", 118, "\uF707"},  {"F5", 96, "\uF708"},   {"F6", 97, "\uF709"},
    {"F7", 98, "\uF70A"},   {"F8", 100, "\uF70B"},  {"F9", 101, "\uF70C"},
    {"F10", 109, "\uF70D"}, {"F11", 103, "\uF70E"}, {"F12", 111, "\uF70F"},
};

// The character keys of a US keyboard: code, unshifted and shifted character.
struct CharKey {
  std::uint16_t code;
  char plain, shifted;
};
// Searched by character. No character occurs twice, so the first match is the only one.
constexpr CharKey kCharKeys[] = {
    {0, 'a', 'A'},   {1, 's', 'S'},   {2, 'd', 'D'},  {3, 'f', 'F'},   {4, 'h', 'H'},
    {5, 'g', 'G'},   {6, 'z', 'Z'},   {7, 'x', 'X'},  {8, 'c', 'C'},   {9, 'v', 'V'},
    {11, 'b', 'B'},  {12, 'q', 'Q'},  {13, 'w', 'W'}, {14, 'e', 'E'},  {15, 'r', 'R'},
    {16, 'y', 'Y'},  {17, 't', 'T'},  {18, '1', '!'}, {19, '2', '@'},  {20, '3', '#'},
    {21, '4', '$'},  {22, '6', '^'},  {23, '5', '%'}, {24, '=', '+'},  {25, '9', '('},
    {26, '7', '&'},  {27, '-', '_'},  {28, '8', '*'}, {29, '0', ')'},  {30, ']', '}'},
    {31, 'o', 'O'},  {32, 'u', 'U'},  {33, '[', '{'}, {34, 'i', 'I'},  {35, 'p', 'P'},
    {37, 'l', 'L'},  {38, 'j', 'J'},  {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'},
    {42, '\\', '|'}, {43, ',', '<'},  {44, '/', '?'}, {45, 'n', 'N'},  {46, 'm', 'M'},
    {47, '.', '>'},  {50, '`', '~'},
};

}  // namespace

// Names are compared exactly and unknown ones add no flag. Combining with OR makes order and
// repeats irrelevant.
std::uint64_t modifier_flags(const std::vector<std::string>& modifiers) {
  std::uint64_t flags = 0;
  for (const auto& m : modifiers) {
    if (m == "Cmd") flags |= kFlagCommand;
    if (m == "Ctrl") flags |= kFlagControl;
    if (m == "Alt") flags |= kFlagAlt;
    if (m == "Shift") flags |= kFlagShift;
  }
  return flags;
}

// Describes a stroke as the event a tap would see: named keys first, then the US character keys,
// then code 0 for any other single character. It fails for an empty key or an unknown name. No
// shared state is used, so it can be called with or without a lock held.
Result<TapEvent> key_down_event(const KeyStroke& stroke) {
  TapEvent e;
  e.kind = TapEventKind::KeyDown;
  e.flags = modifier_flags(stroke.modifiers);
  for (const auto& k : kNamedKeys) {
    if (k.name != stroke.key) continue;
    e.key_code = k.code;
    // Modifiers show up in the flags alone; the text of a named key stays the same.
    e.text = std::string(k.text);
    return e;
  }
  if (!is_one_character(stroke.key)) return err(fmt::format("unknown key `{}`", stroke.key));
  e.text = stroke.key;
  // The table holds single-byte characters, so longer ones such as "é" go straight to the
  // fallback.
  if (stroke.key.size() == 1) {
    const char c = stroke.key[0];
    const bool shift = has_modifier(stroke, "Shift");
    for (const auto& k : kCharKeys) {
      if (k.plain != c && k.shifted != c) continue;
      e.key_code = k.code;
      // A letter key names its key in capitals ("V"); the text follows the Shift key.
      if (c >= 'A' && c <= 'Z' && !shift) e.text = std::string(1, k.plain);
      // A shifted symbol implies Shift even if the stroke does not name it: "!" gives code 18,
      // text "!" and the Shift flag. A capital letter does not: "V" alone gives code 9, text "v"
      // and no Shift.
      if (k.shifted == c && !(c >= 'A' && c <= 'Z')) e.flags |= kFlagShift;
      if (c >= 'A' && c <= 'Z' && shift) e.flags |= kFlagShift;
      return e;
    }
  }
  // Characters a US keyboard has no key for (an input method's, an emoji): the first key's code.
  e.key_code = 0;
  return e;
}

// Keeps the bare pointer, so the clipboard must stay alive while connected; nullptr disconnects
// it. The tap and the workspace below follow the same rule.
void FakeKeySynth::connect_clipboard(FakeClipboard* clipboard) {
  std::lock_guard lock(mutex_);
  clipboard_ = clipboard;
}

void FakeKeySynth::connect_tap(FakeKeyboardTap* tap) {
  std::lock_guard lock(mutex_);
  tap_ = tap;
}

void FakeKeySynth::connect_workspace(FakeWorkspace* workspace) {
  std::lock_guard lock(mutex_);
  workspace_ = workspace;
}

// Tells whether keys reach the document; the caller holds mutex_. Without an owner or a workspace
// they do. With both, the front application must have the owner's pid, and no front application
// means no.
bool FakeKeySynth::owner_in_front() const {
  if (!owner_ || !workspace_) return true;
  auto front = workspace_->frontmost();
  return front && front->pid == *owner_;
}

// Applies one stroke to the document; the caller holds mutex_. The order of the branches matters:
// paste, copy and plain Backspace come before the test that swallows other Cmd, Ctrl and Alt
// strokes, and text input comes last.
void FakeKeySynth::apply_locked(const KeyStroke& k, bool typed_by_user) {
  // Recorded before the check for the front application, so sent() also lists strokes that went to
  // another program. The user's own strokes are left out.
  if (!typed_by_user) sent_.push_back(k);
  if (!owner_in_front()) return;
  FakeDocument& d = document_;
  const bool command = has_modifier(k, "Cmd");
  const bool control = has_modifier(k, "Ctrl");
  const std::size_t caret = std::min(d.selection_start, d.text.size());
  // The letter must be a capital: "v" with Cmd falls through to the shortcuts that change nothing.
  // An empty clipboard leaves the text and the selection as they are.
  if (command && k.key == "V") {
    if (!clipboard_) return;
    if (auto text = clipboard_->text()) replace_selection(d, *text);
  } else if (command && k.key == "C") {
    // Copying without a selection keeps what the clipboard already holds.
    if (!clipboard_ || d.selection_length == 0) return;
    (void)clipboard_->set_text(d.text.substr(caret, d.selection_length));
  } else if (k.key == "Backspace" && k.modifiers.empty()) {
    if (d.selection_length > 0) {
      replace_selection(d, "");
    } else if (caret > 0) {
      // Removes a whole character, not a byte: in "né" with the caret at 3, `from` is 1 and two
      // bytes go, which leaves "n" with the caret at 1.
      std::size_t from = previous_code_point(d.text, caret);
      d.text.erase(from, caret - from);
      d.selection_start = from;
    }
  } else if (command || control || has_modifier(k, "Alt")) {
    // Shortcuts of the application: nothing in the text changes.
  } else if (k.key == "ForwardDelete") {
    if (d.selection_length > 0) {
      replace_selection(d, "");
    } else {
      // Deleting ahead of the caret leaves its offset valid, so the selection needs no update.
      d.text.erase(caret, next_code_point(d.text, caret) - caret);
    }
  } else if (k.key == "Left") {
    // With a selection, an arrow closes it at the near edge and does not step further: for start 2
    // and length 3, Left goes to 2 and Right to 5.
    move_caret(d, d.selection_length > 0 ? caret : previous_code_point(d.text, caret));
  } else if (k.key == "Right") {
    move_caret(d, d.selection_length > 0 ? caret + d.selection_length
                                         : next_code_point(d.text, caret));
  } else if (k.key == "Home" || k.key == "Up" || k.key == "PageUp") {
    // The text is treated as a single line, so Up and Down jump to its two ends.
    move_caret(d, 0);
  } else if (k.key == "End" || k.key == "Down" || k.key == "PageDown") {
    move_caret(d, d.text.size());
  } else if (k.key == "Return") {
    replace_selection(d, "\n");
  } else if (k.key == "Tab") {
    replace_selection(d, "\t");
  } else if (k.key == "Space") {
    replace_selection(d, " ");
  } else if (typed_by_user && is_one_character(k.key)) {
    // What the user types goes in as it is, "A" or "é" alike. For a program's stroke the key is a
    // key name, so it takes the branch below.
    replace_selection(d, k.key);
  } else if (k.key.size() == 1) {
    // A program's "A" without Shift types "a", in line with the text key_down_event() gives. A
    // multi-byte character sent by a program is recorded but not inserted.
    std::string c = k.key;
    if (!has_modifier(k, "Shift") && c[0] >= 'A' && c[0] <= 'Z') c[0] = char(c[0] - 'A' + 'a');
    replace_selection(d, c);
  }
}

// Passes a program's stroke on to the tap; the caller holds mutex_. post() just queues the event,
// so no tap callback runs under this lock. A key that has no event is skipped, and send() and
// click() still succeed.
void FakeKeySynth::post_to_tap(const KeyStroke& stroke) {
  if (!tap_) return;
  auto event = key_down_event(stroke);
  if (!event) return;
  // Lets a listener tell the program's own keys from the user's, whose events come from the tap
  // without this mark.
  event->synthetic = true;
  tap_->post(std::move(*event));
}

Status FakeKeySynth::send(const KeyStroke& stroke) {
  std::lock_guard lock(mutex_);
  // Checked first, so a failed stroke is neither recorded nor applied. send() has a failure of its
  // own, apart from that of key_down(), key_up() and click(), so one route can fail while the
  // other works.
  if (posting_failure_) return err(*posting_failure_);
  apply_locked(stroke, false);
  post_to_tap(stroke);
  return {};
}

Status FakeKeySynth::key_down(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (synthesis_failure_) return err(*synthesis_failure_);
  // A key held twice is listed once. Holding a key changes neither the document nor sent(); it
  // takes effect as a modifier of later clicks.
  if (std::find(held_.begin(), held_.end(), key) == held_.end()) held_.push_back(key);
  return {};
}

Status FakeKeySynth::key_up(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (synthesis_failure_) return err(*synthesis_failure_);
  // Releasing a key that is not held succeeds and changes nothing.
  held_.erase(std::remove(held_.begin(), held_.end(), key), held_.end());
  return {};
}

Status FakeKeySynth::click(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (synthesis_failure_) return err(*synthesis_failure_);
  // Held keys become the modifiers, in the order they went down: key_down("Cmd") and then
  // click("V") is a paste.
  KeyStroke stroke{key, held_};
  apply_locked(stroke, false);
  post_to_tap(stroke);
  return {};
}

// Changes the document but tells no tap and heeds no set failure; FakeKeyboardTap posts the
// matching event itself.
void FakeKeySynth::user_key(const KeyStroke& stroke) {
  std::lock_guard lock(mutex_);
  apply_locked(stroke, true);
}

void FakeKeySynth::user_click(std::size_t offset) {
  std::lock_guard lock(mutex_);
  if (!owner_in_front()) return;
  // Clamps to the text and then steps back to the start of a character, so the caret cannot split
  // one: offset 2 in "né" becomes 1.
  move_caret(document_, utf8::char_start(document_.text, std::min(offset, document_.text.size())));
}

std::vector<KeyStroke> FakeKeySynth::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeKeySynth::clear() {
  std::lock_guard lock(mutex_);
  // Forgets the recorded strokes; the document and the held keys stay.
  sent_.clear();
}

void FakeKeySynth::fail_synthesis(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  synthesis_failure_ = std::move(message);
}

void FakeKeySynth::fail_posting(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  posting_failure_ = std::move(message);
}

void FakeKeySynth::set_document(FakeDocument document) {
  std::lock_guard lock(mutex_);
  // The start is clamped first because the room left for the length depends on it. For five bytes
  // of text, start 9 and length 3 become 5 and 0, while start 3 and length 9 become 3 and 2.
  document.selection_start = std::min(document.selection_start, document.text.size());
  document.selection_length =
      std::min(document.selection_length, document.text.size() - document.selection_start);
  document_ = std::move(document);
}

FakeDocument FakeKeySynth::document() const {
  std::lock_guard lock(mutex_);
  return document_;
}

void FakeKeySynth::set_document_owner(std::optional<int> pid) {
  // Without an owner the document takes keys whichever application is in front.
  std::lock_guard lock(mutex_);
  owner_ = pid;
}

std::vector<std::string> FakeKeySynth::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

namespace {

Json stroke_json(const KeyStroke& k) { return Json{{"key", k.key}, {"modifiers", k.modifiers}}; }

Json document_json(const FakeDocument& d) {
  return Json{{"text", d.text},
              {"selectionStart", d.selection_start},
              {"selectionLength", d.selection_length}};
}

// A byte offset into the document: `fallback` when absent.
Result<std::size_t> offset_arg(const Json& a, const char* key, std::size_t fallback) {
  // Arguments that are not an object count as absent too, so a verb called without any gets the
  // fallback.
  if (!a.is_object() || !a.contains(key)) return fallback;
  if (!a[key].is_number_integer() || a[key].get<std::int64_t>() < 0)
    return err(fmt::format("`{}` must be a whole number", key));
  return a[key].get<std::size_t>();
}

}  // namespace

void add_key_synth_verbs(ControlChannel& c, FakeKeySynth& keys) {
  c.add_verb("keys_sent", [&keys](const Json&) -> Result<Json> {
    Json list = Json::array();
    for (const auto& k : keys.sent()) list.push_back(stroke_json(k));
    return list;
  });
  c.add_verb("clear_keys", [&keys](const Json&) -> Result<Json> {
    keys.clear();
    return Json(nullptr);
  });
  c.add_verb("fail_keys", [&keys](const Json& a) -> Result<Json> {
    keys.fail_synthesis(control_optional_string(a, "error"));
    return Json(nullptr);
  });
  c.add_verb("fail_key_posting", [&keys](const Json& a) -> Result<Json> {
    keys.fail_posting(control_optional_string(a, "error"));
    return Json(nullptr);
  });
  c.add_verb("document",
             [&keys](const Json&) -> Result<Json> { return document_json(keys.document()); });
  c.add_verb("set_document", [&keys](const Json& a) -> Result<Json> {
    auto text = control_string(a, "text");
    if (!text) return Error{text.error()};
    // Without a start the caret goes to the end of the new text, as if it had just been typed.
    auto start = offset_arg(a, "selectionStart", text->size());
    if (!start) return Error{start.error()};
    auto length = offset_arg(a, "selectionLength", 0);
    if (!length) return Error{length.error()};
    keys.set_document(FakeDocument{*text, *start, *length});
    // Answers with the stored document, so the caller sees the offsets after clamping.
    return document_json(keys.document());
  });
  c.add_verb("set_selection", [&keys](const Json& a) -> Result<Json> {
    FakeDocument d = keys.document();
    auto start = offset_arg(a, "selectionStart", d.selection_start);
    if (!start) return Error{start.error()};
    // Falls back to 0 and not to the current length, so giving a start alone places a caret.
    auto length = offset_arg(a, "selectionLength", 0);
    if (!length) return Error{length.error()};
    d.selection_start = *start;
    d.selection_length = *length;
    keys.set_document(std::move(d));
    return document_json(keys.document());
  });
  c.add_verb("set_document_owner", [&keys](const Json& a) -> Result<Json> {
    // A missing or non-integer `pid` removes the owner.
    if (a.contains("pid") && a["pid"].is_number_integer()) {
      keys.set_document_owner(a["pid"].get<int>());
    } else {
      keys.set_document_owner(std::nullopt);
    }
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- keyboard tap

struct FakeKeyboardTap::Listener {
  // One Listener exists for each run() in progress. Its fields are guarded by the tap's mutex_.
  TapEventKind kind;
  std::deque<TapEvent> queue;
  bool stop = false;
  // A condition variable per listener, so an event wakes just those it was queued for.
  std::condition_variable wake;
};

FakeKeyboardTap::~FakeKeyboardTap() { stop_all(); }

// Blocks the calling thread and delivers events of `kind` to `callback` there until stop_all().
// Returns an error at once if the tap is refused, and success after a stop.
Status FakeKeyboardTap::run(TapEventKind kind, TapCallback callback,
                            std::function<void()> on_running) {
  auto me = std::make_shared<Listener>();
  me->kind = kind;
  std::unique_lock lock(mutex_);
  if (refused_) return err("the system refused the keyboard tap");
  // Listed before on_running is called, so an event posted from there or right after it is queued
  // and not lost.
  listeners_.push_back(me);
  changed_.notify_all();
  if (on_running) {
    // Released so that on_running may call the tap's own methods, which take this lock.
    lock.unlock();
    on_running();
    lock.lock();
  }
  for (;;) {
    // The condition is tested before sleeping, so events queued while the lock was released are
    // picked up without a new notification.
    me->wake.wait(lock, [&] { return me->stop || !me->queue.empty(); });
    // An empty queue here means stop was set. Events queued before the stop are still delivered
    // first.
    if (me->queue.empty()) break;
    TapEvent e = std::move(me->queue.front());
    me->queue.pop_front();
    // Raised before the lock is released: the event has already left the queue, and without the
    // count wait_drained() would report idle while the callback is still to come.
    ++in_callback_;
    const auto delay = delay_;
    // Delay and callback run unlocked, so post() can go on queueing and the callback may use the
    // tap.
    lock.unlock();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    callback(e);
    lock.lock();
    --in_callback_;
    // Wakes wait_drained(), which has to look again after each callback.
    changed_.notify_all();
  }
  // stop_all() waits for this removal, and running() counts the listener until here.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), me), listeners_.end());
  changed_.notify_all();
  return {};
}

void FakeKeyboardTap::post(TapEvent event) {
  std::lock_guard lock(mutex_);
  // Remembered even with no listener, so press_fn(), release_fn() and click() build on the latest
  // modifiers.
  if (event.kind == TapEventKind::FlagsChanged) flags_ = event.flags;
  // Mouse clicks go to the key-down listeners, and the event keeps its MouseDown kind so that they
  // can tell it apart.
  const TapEventKind listens_for =
      event.kind == TapEventKind::MouseDown ? TapEventKind::KeyDown : event.kind;
  for (auto& l : listeners_) {
    // A stopped listener gets nothing new, so its queue can run empty and run() can return.
    if (l->kind != listens_for || l->stop) continue;
    l->queue.push_back(event);
    l->wake.notify_one();
  }
}

// Types one character at a time: "né\n" becomes the strokes "n", "é" and "Return".
void FakeKeyboardTap::type_text(FakeKeySynth& target, std::string_view text,
                                const std::vector<std::string>& modifiers) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    utf8::next(text, i);
    std::string c(text.substr(start, i - start));
    // White space has keys of its own.
    KeyStroke stroke{c == " " ? "Space" : c == "\n" ? "Return" : c == "\t" ? "Tab" : c,
                     modifiers};
    // The document changes before the event is posted, so a callback that reads it finds the
    // character already there.
    target.user_key(stroke);
    if (auto e = key_down_event(stroke)) post(std::move(*e));
  }
}

Status FakeKeyboardTap::press_key(FakeKeySynth& target, const KeyStroke& stroke) {
  // Converted before anything is applied, so an unknown key changes neither the document nor the
  // queues.
  auto e = key_down_event(stroke);
  if (!e) return Error{e.error()};
  target.user_key(stroke);
  post(std::move(*e));
  return {};
}

void FakeKeyboardTap::click(FakeKeySynth& target, std::size_t offset) {
  target.user_click(offset);
  TapEvent e;
  e.kind = TapEventKind::MouseDown;
  // flags() and post() take the lock in turn, so this must not be called with it held.
  e.flags = flags();
  post(std::move(e));
}

// Adds one bit to the current flags and release_fn() takes the same bit away, so other held
// modifiers survive both.
void FakeKeyboardTap::press_fn() { post(flags_changed(flags() | kFlagSecondaryFn)); }

void FakeKeyboardTap::release_fn() {
  post(flags_changed(flags() & ~kFlagSecondaryFn));
}

std::uint64_t FakeKeyboardTap::flags() const {
  std::lock_guard lock(mutex_);
  return flags_;
}

void FakeKeyboardTap::refuse(bool refused) {
  std::lock_guard lock(mutex_);
  refused_ = refused;
}

void FakeKeyboardTap::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void FakeKeyboardTap::stop_all() {
  std::unique_lock lock(mutex_);
  for (auto& l : listeners_) {
    l->stop = true;
    l->wake.notify_one();
  }
  // Waiting releases the lock, which the run() threads need in order to leave. The wait ends after
  // five seconds at the latest. Called from a tap callback it would use up that time, since that
  // listener cannot leave before its callback returns.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return listeners_.empty(); });
}

// True once no callback is running and the queues are empty, at once if nobody listens; false if
// `timeout` passes first.
bool FakeKeyboardTap::wait_drained(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    if (in_callback_ > 0) return false;
    for (const auto& l : listeners_)
      if (!l->queue.empty()) return false;
    return true;
  });
}

int FakeKeyboardTap::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(listeners_.size());
}

bool FakeKeyboardTap::wait_running(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Satisfied by `count` or more listeners, so extra ones do no harm.
  return changed_.wait_for(lock, timeout, [&] { return int(listeners_.size()) >= count; });
}

namespace {

// The key of `key` with the `modifiers` the arguments hold (none when absent).
Result<KeyStroke> stroke_arg(const Json& a, std::string key) {
  KeyStroke stroke{std::move(key), {}};
  if (!a.contains("modifiers")) return stroke;
  if (!a["modifiers"].is_array()) return err("`modifiers` must be a list of names");
  for (const auto& m : a["modifiers"]) {
    // Checks the type but not the name; a name modifier_flags() does not know adds no flag.
    if (!m.is_string()) return err("`modifiers` must be a list of names");
    stroke.modifiers.push_back(m.get<std::string>());
  }
  return stroke;
}

}  // namespace

void add_keyboard_tap_verbs(ControlChannel& c, FakeKeyboardTap& tap, FakeKeySynth& target) {
  c.add_verb("press_fn", [&tap](const Json&) -> Result<Json> {
    tap.press_fn();
    return Json(nullptr);
  });
  c.add_verb("release_fn", [&tap](const Json&) -> Result<Json> {
    tap.release_fn();
    return Json(nullptr);
  });
  c.add_verb("tap_flags", [&tap](const Json& a) -> Result<Json> {
    auto flags = control_int(a, "flags");
    if (!flags || *flags < 0) return err("`flags` must be a whole number");
    // Replaces the whole set of flags, unlike press_fn() and release_fn(), which change one bit.
    tap.post(flags_changed(static_cast<std::uint64_t>(*flags)));
    return Json(nullptr);
  });
  c.add_verb("refuse_keyboard_tap", [&tap](const Json& a) -> Result<Json> {
    auto refused = control_bool(a, "refused");
    if (!refused) return Error{refused.error()};
    tap.refuse(*refused);
    return Json(nullptr);
  });
  c.add_verb("tap_delay", [&tap](const Json& a) -> Result<Json> {
    auto ms = control_int(a, "ms");
    if (!ms || *ms < 0) return err("`ms` must be a whole number");
    tap.set_delay(std::chrono::milliseconds(*ms));
    return Json(nullptr);
  });
  c.add_verb("keyboard_taps", [&tap](const Json&) -> Result<Json> { return Json(tap.running()); });

  c.add_verb("type_text", [&tap, &target](const Json& a) -> Result<Json> {
    auto text = control_string(a, "text");
    if (!text) return Error{text.error()};
    // Called for the modifiers alone; type_text() fills in the key for each character.
    auto stroke = stroke_arg(a, "");
    if (!stroke) return Error{stroke.error()};
    tap.type_text(target, *text, stroke->modifiers);
    return Json(nullptr);
  });
  c.add_verb("press_key", [&tap, &target](const Json& a) -> Result<Json> {
    auto key = control_string(a, "key");
    if (!key) return Error{key.error()};
    auto stroke = stroke_arg(a, *key);
    if (!stroke) return Error{stroke.error()};
    return control_answer(tap.press_key(target, *stroke));
  });
  c.add_verb("click", [&tap, &target](const Json& a) -> Result<Json> {
    // Without an offset the click lands at the end of the text.
    auto at = offset_arg(a, "offset", target.document().text.size());
    if (!at) return Error{at.error()};
    tap.click(target, *at);
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------- workspace

std::optional<RunningApp> FakeWorkspace::frontmost() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

bool FakeWorkspace::activate(int pid) {
  std::lock_guard lock(mutex_);
  // Noted before the lookup, so attempts for unknown pids are listed as well.
  activations_.push_back(pid);
  // The front application counts as running even if it was never added to running_.
  if (frontmost_ && frontmost_->pid == pid) return true;
  for (const auto& app : running_) {
    if (app.pid == pid) {
      frontmost_ = app;
      return true;
    }
  }
  // An unknown pid leaves the front application as it was.
  return false;
}

void FakeWorkspace::set_frontmost(std::optional<RunningApp> app) {
  std::lock_guard lock(mutex_);
  if (frontmost_) {
    auto same = [&](const RunningApp& a) { return a.pid == frontmost_->pid; };
    // The application losing the front joins the running ones, so activate() can bring it back
    // later. The pid check keeps it from being listed twice.
    if (std::none_of(running_.begin(), running_.end(), same)) running_.push_back(*frontmost_);
  }
  frontmost_ = std::move(app);
}

void FakeWorkspace::add_running(RunningApp app) {
  std::lock_guard lock(mutex_);
  running_.push_back(std::move(app));
}

std::vector<int> FakeWorkspace::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

namespace {

RunningApp app_arg(const Json& a) {
  RunningApp app;
  app.bundle_id = a.value("bundleId", "");
  app.name = a.value("name", "");
  // Missing fields fall back to empty text and pid -1.
  app.pid = a.value("pid", -1);
  return app;
}

}  // namespace

void add_workspace_verbs(ControlChannel& c, FakeWorkspace& workspace) {
  c.add_verb("set_frontmost", [&workspace](const Json& a) -> Result<Json> {
    // Null or an empty object means that no application is in front, which differs from an
    // application with default fields.
    if (a.is_null() || (a.is_object() && a.empty())) {
      workspace.set_frontmost(std::nullopt);
      return Json(nullptr);
    }
    if (!a.is_object()) return err("set_frontmost takes {bundleId, name, pid}");
    workspace.set_frontmost(app_arg(a));
    return Json(nullptr);
  });
  c.add_verb("add_running_app", [&workspace](const Json& a) -> Result<Json> {
    workspace.add_running(app_arg(a));
    return Json(nullptr);
  });
  c.add_verb("activations",
             [&workspace](const Json&) -> Result<Json> { return Json(workspace.activations()); });
}

}  // namespace wendro::platform
