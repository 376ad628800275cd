#include "platform/fake/fakes.h"

#include <algorithm>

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

Status FakeKeySynth::send(const KeyStroke& stroke) {
  std::lock_guard lock(mutex_);
  sent_.push_back(stroke);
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
