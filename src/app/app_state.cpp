#include "src/app/app_state.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.h"
#include "src/app/events.h"
#include "src/store/modes.h"

namespace wendro {

namespace {

// Broadcasts through the shell; a failure to send is dropped, as every sender does.
class ShellEventSink : public EventSink {
 public:
  explicit ShellEventSink(platform::Shell* shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (!shell_) return;
    (void)shell_->emit(event, std::move(payload_json));
  }

 private:
  platform::Shell* shell_;
};

}  // namespace

Status SettingsOwner::set_active_mode(EventSink& events, const std::string& id, Keep keep) {
  if (keep == Keep::Saved) {
    if (auto saved = update([&](Settings& s) { s.active_mode_id = id; }); !saved) return saved;
  } else {
    std::lock_guard lock(mutex_);
    settings_.active_mode_id = id;
  }
  if (auto mode = modes::get_by_id(id))
    events.emit("mode-changed", payload_json(ModeChangedPayload{mode->id, mode->name, mode->icon}));
  return {};
}

class AppCore {
 public:
  AppCore(std::shared_ptr<platform::Platform> p, std::shared_ptr<platform::AudioHost> audio)
      : platform(std::move(p)), audio_host(std::move(audio)), sink(&platform->shell()) {}

  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<platform::AudioHost> audio_host;
  ShellEventSink sink;
  std::mutex manage_mutex;  // guards owned_state, registered once
  std::unique_ptr<AppState> owned_state;
  std::atomic<AppState*> state{nullptr};  // read without a lock by every command
};

AppHandle AppHandle::create(std::shared_ptr<platform::Platform> platform,
                            std::shared_ptr<platform::AudioHost> audio_host) {
  return AppHandle(std::make_shared<AppCore>(std::move(platform), std::move(audio_host)));
}

AppState* AppHandle::state() const {
  return core_ ? core_->state.load(std::memory_order_acquire) : nullptr;
}

bool AppHandle::manage(std::unique_ptr<AppState> state) const {
  if (!core_ || !state) return false;
  std::lock_guard lock(core_->manage_mutex);
  if (core_->owned_state) return false;
  core_->owned_state = std::move(state);
  core_->state.store(core_->owned_state.get(), std::memory_order_release);
  return true;
}

platform::Platform& AppHandle::platform() const { return *core_->platform; }

platform::AudioHost& AppHandle::audio_host() const { return *core_->audio_host; }

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (core_) core_->sink.emit(event, std::move(payload_json));
}

EventSink& AppHandle::events() const { return core_->sink; }

// ---- fast exit

namespace {

std::once_flag g_fast_exit_once;
std::atomic<bool> g_fast_exit_armed{false};
std::atomic<int> g_exit_status{0};

// on_exit hands the handler the status given to exit(), so a failing status survives the
// shortcut instead of turning into success.
void fast_exit_handler(int status, void*) {
  g_exit_status.store(status);
  fast_exit();
}

}  // namespace

void arm_fast_exit() {
  std::call_once(g_fast_exit_once, [] {
    g_fast_exit_armed.store(true);
    (void)::on_exit(fast_exit_handler, nullptr);
  });
}

bool fast_exit_armed() { return g_fast_exit_armed.load(); }

void fast_exit() {
  // The log is written through stdio buffers that _exit would drop.
  log::flush();
  std::fflush(nullptr);
  ::_exit(g_exit_status.load());
}

}  // namespace wendro
