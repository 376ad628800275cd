#include "platform/fake/fakes.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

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
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

void FakeMonitors::set(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

// ---------------------------------------------------------------- launch at login

Status FakeLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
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

Result<bool> FakeLaunchAtLogin::is_enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeLaunchAtLogin::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

// ---------------------------------------------------------------- URL opener

Status FakeUrlOpener::open(std::string_view url) {
  std::lock_guard lock(mutex_);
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

// ---------------------------------------------------------------- process control

void FakeProcessControl::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  if (shell_) shell_->exit(code);
}

Status FakeProcessControl::restart() {
  ++restarts_;
  return {};
}

std::vector<int> FakeProcessControl::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

// ---------------------------------------------------------------- permissions

FakePermissions::FakePermissions() {
  for (auto p : {Permission::Accessibility, Permission::Camera, Permission::FullDiskAccess,
                 Permission::InputMonitoring, Permission::Microphone, Permission::ScreenRecording})
    granted_[p] = true;
}

bool FakePermissions::check(Permission p) {
  std::lock_guard lock(mutex_);
  return granted_[p];
}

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

// ---------------------------------------------------------------- clock

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  if (pinned_) return *pinned_ + advanced_;
  return std::chrono::system_clock::now() + advanced_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  if (pinned_) return steady_base_ + advanced_;
  return std::chrono::steady_clock::now() + advanced_;
}

std::tm FakeClock::local_time(std::chrono::system_clock::time_point when) const {
  std::chrono::seconds offset;
  {
    std::lock_guard lock(mutex_);
    offset = offset_;
  }
  std::time_t t = std::chrono::system_clock::to_time_t(when + offset);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

void FakeClock::pin(std::chrono::system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  pinned_ = when;
  advanced_ = {};
  steady_base_ = std::chrono::steady_clock::now();
}

void FakeClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  advanced_ += by;
}

void FakeClock::set_utc_offset(std::chrono::seconds offset) {
  std::lock_guard lock(mutex_);
  offset_ = offset;
}

// ---------------------------------------------------------------- global shortcuts

Status FakeGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
  order_.clear();
  return {};
}

Status FakeGlobalShortcuts::register_shortcut(std::string_view accelerator,
                                              ShortcutHandler handler) {
  auto canonical = normalize_accelerator(accelerator);
  if (!canonical) return Error{canonical.error()};
  std::lock_guard lock(mutex_);
  if (std::find(refused_.begin(), refused_.end(), *canonical) != refused_.end())
    return err(fmt::format("{} is already taken by another application", accelerator));
  if (handlers_.count(*canonical))
    return err(fmt::format("{} is already registered", accelerator));
  handlers_[*canonical] = std::move(handler);
  order_.push_back(*canonical);
  return {};
}

bool FakeGlobalShortcuts::is_registered(std::string_view accelerator) const {
  auto canonical = normalize_accelerator(accelerator);
  if (!canonical) return false;
  std::lock_guard lock(mutex_);
  return handlers_.count(*canonical) > 0;
}

Status FakeGlobalShortcuts::edge(std::string_view accelerator, ShortcutState state) {
  auto canonical = normalize_accelerator(accelerator);
  if (!canonical) return Error{canonical.error()};
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(*canonical);
    if (it == handlers_.end())
      return err(fmt::format("no shortcut {} is registered", *canonical));
    handler = it->second;
  }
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

void FakeGlobalShortcuts::refuse(std::string_view accelerator) {
  auto canonical = normalize_accelerator(accelerator);
  std::lock_guard lock(mutex_);
  refused_.push_back(canonical ? *canonical : std::string(accelerator));
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return order_;
}

// ---------------------------------------------------------------- clipboard

Result<std::optional<std::string>> FakeClipboard::get_text() {
  std::lock_guard lock(mutex_);
  if (failure_) return err(*failure_);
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
  text_.reset();
  return {};
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void FakeClipboard::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

// ---------------------------------------------------------------- key synthesis

namespace {

bool has_modifier(const KeyStroke& k, std::string_view m) {
  return std::find(k.modifiers.begin(), k.modifiers.end(), m) != k.modifiers.end();
}

// Start of the UTF-8 code point that ends at `end`.
std::size_t previous_code_point(const std::string& s, std::size_t end) {
  std::size_t i = end;
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

void replace_selection(FakeDocument& d, const std::string& text) {
  std::size_t start = std::min(d.selection_start, d.text.size());
  std::size_t len = std::min(d.selection_length, d.text.size() - start);
  d.text.replace(start, len, text);
  d.selection_start = start + text.size();
  d.selection_length = 0;
}

}  // namespace

void FakeKeySynth::connect(FakeClipboard* clipboard) {
  std::lock_guard lock(mutex_);
  clipboard_ = clipboard;
}

void FakeKeySynth::apply_locked(const KeyStroke& k) {
  sent_.push_back(k);
  const bool command = has_modifier(k, "Cmd");
  if (command && k.key == "V") {
    if (!clipboard_) return;
    if (auto text = clipboard_->text()) replace_selection(document_, *text);
  } else if (command && k.key == "C") {
    if (!clipboard_ || document_.selection_length == 0) return;
    std::size_t start = std::min(document_.selection_start, document_.text.size());
    (void)clipboard_->set_text(document_.text.substr(start, document_.selection_length));
  } else if (k.key == "Backspace" && k.modifiers.empty()) {
    if (document_.selection_length > 0) {
      replace_selection(document_, "");
    } else if (document_.selection_start > 0) {
      std::size_t end = std::min(document_.selection_start, document_.text.size());
      std::size_t from = previous_code_point(document_.text, end);
      document_.text.erase(from, end - from);
      document_.selection_start = from;
    }
  } else if (!command && !has_modifier(k, "Ctrl") && !has_modifier(k, "Alt")) {
    if (k.key == "Return") {
      replace_selection(document_, "\n");
    } else if (k.key == "Space") {
      replace_selection(document_, " ");
    } else if (k.key.size() == 1) {
      std::string c = k.key;
      if (!has_modifier(k, "Shift") && c[0] >= 'A' && c[0] <= 'Z') c[0] = char(c[0] - 'A' + 'a');
      replace_selection(document_, c);
    }
  }
}

Status FakeKeySynth::send(const KeyStroke& stroke) {
  std::lock_guard lock(mutex_);
  if (posting_failure_) return err(*posting_failure_);
  apply_locked(stroke);
  return {};
}

Status FakeKeySynth::key_down(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (synthesis_failure_) return err(*synthesis_failure_);
  if (std::find(held_.begin(), held_.end(), key) == held_.end()) held_.push_back(key);
  return {};
}

Status FakeKeySynth::key_up(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (synthesis_failure_) return err(*synthesis_failure_);
  held_.erase(std::remove(held_.begin(), held_.end(), key), held_.end());
  return {};
}

Status FakeKeySynth::click(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (synthesis_failure_) return err(*synthesis_failure_);
  apply_locked(KeyStroke{key, held_});
  return {};
}

std::vector<KeyStroke> FakeKeySynth::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeKeySynth::clear() {
  std::lock_guard lock(mutex_);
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
  document.selection_start = std::min(document.selection_start, document.text.size());
  document.selection_length =
      std::min(document.selection_length, document.text.size() - document.selection_start);
  document_ = std::move(document);
}

FakeDocument FakeKeySynth::document() const {
  std::lock_guard lock(mutex_);
  return document_;
}

std::vector<std::string> FakeKeySynth::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// ---------------------------------------------------------------- keyboard tap

struct FakeKeyboardTap::Listener {
  TapEventKind kind;
  std::deque<TapEvent> queue;
  bool stop = false;
  std::condition_variable wake;
};

FakeKeyboardTap::~FakeKeyboardTap() { stop_all(); }

Status FakeKeyboardTap::run(TapEventKind kind, TapCallback callback,
                            std::function<void()> on_running) {
  auto me = std::make_shared<Listener>();
  me->kind = kind;
  std::unique_lock lock(mutex_);
  if (refused_) return err("the system refused the keyboard tap");
  listeners_.push_back(me);
  changed_.notify_all();
  if (on_running) {
    lock.unlock();
    on_running();
    lock.lock();
  }
  for (;;) {
    me->wake.wait(lock, [&] { return me->stop || !me->queue.empty(); });
    if (me->queue.empty()) break;
    TapEvent e = std::move(me->queue.front());
    me->queue.pop_front();
    ++in_callback_;
    lock.unlock();
    callback(e);
    lock.lock();
    --in_callback_;
    changed_.notify_all();
  }
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), me), listeners_.end());
  changed_.notify_all();
  return {};
}

void FakeKeyboardTap::post(TapEvent event) {
  std::lock_guard lock(mutex_);
  if (event.kind == TapEventKind::FlagsChanged) flags_ = event.flags;
  for (auto& l : listeners_) {
    if (l->kind != event.kind || l->stop) continue;
    l->queue.push_back(event);
    l->wake.notify_one();
  }
}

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

void FakeKeyboardTap::stop_all() {
  std::unique_lock lock(mutex_);
  for (auto& l : listeners_) {
    l->stop = true;
    l->wake.notify_one();
  }
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return listeners_.empty(); });
}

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
  return changed_.wait_for(lock, timeout, [&] { return int(listeners_.size()) >= count; });
}

// ---------------------------------------------------------------- workspace

std::optional<RunningApp> FakeWorkspace::frontmost() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

bool FakeWorkspace::activate(int pid) {
  std::lock_guard lock(mutex_);
  activations_.push_back(pid);
  if (frontmost_ && frontmost_->pid == pid) return true;
  for (const auto& app : running_) {
    if (app.pid == pid) {
      frontmost_ = app;
      return true;
    }
  }
  return false;
}

void FakeWorkspace::set_frontmost(std::optional<RunningApp> app) {
  std::lock_guard lock(mutex_);
  if (frontmost_) {
    auto same = [&](const RunningApp& a) { return a.pid == frontmost_->pid; };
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

}  // namespace wendro::platform
