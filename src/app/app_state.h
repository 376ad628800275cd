// The application's one shared state (`AppState`), the copyable application handle that every
// thread uses to reach it, the platform services the application runs on, and the fast-exit hook.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/platform.h"
#include "src/app/event_sink.h"
#include "src/store/settings.h"

namespace wendro {

// Every manager is built once at start-up (src/app/app.cpp, on_setup) and never replaced; AppState
// holds them through shared handles so worker and idle-unload threads can keep a manager alive on
// their own. A command reaches its subsystem in one call through these.
class AudioCapture;
class TranscriberManager;
class TtsManager;
class LlmManager;
class TextExpander;
struct DictationState;

// The one owner of the settings while the application runs: it holds the record read from
// settings.json at start-up, and every reader and writer goes through it. A change is made and
// written under one lock, so settings.json holds what memory holds after every change; the
// exceptions are the changes kept in memory until the next save (the active mode switched by an
// application rule or a mode shortcut) and a write that failed (the change stays in memory and the
// next save writes it). A reader copies under the lock and works on the copy.
class SettingsOwner {
 public:
  SettingsOwner() = default;  // the defaults, until load()

  // Reads settings.json (once, at start-up); writes nothing.
  void load() {
    Settings read = storable(settings::load());
    std::lock_guard lock(mutex_);
    settings_ = std::move(read);
  }

  Settings copy() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  // One field (`settings.get(&Settings::language)`).
  template <typename T>
  T get(T Settings::*field) const {
    std::lock_guard lock(mutex_);
    return settings_.*field;
  }

  // Changes the record with `change` and writes settings.json, both under the lock. A failed
  // write gives its error text; the change stays in memory.
  template <typename Change>
  Status update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
    settings_ = storable(std::move(settings_));
    return settings::save(settings_);
  }
  // Makes `id` the active mode and, when a mode has that id, announces it to every page
  // ("mode-changed"). Saved: written to settings.json first, and a failed write is returned with
  // nothing announced. InMemory (an application rule, a mode shortcut): the next save writes it.
  enum class Keep { InMemory, Saved };
  Status set_active_mode(EventSink& events, const std::string& id, Keep keep);

 private:
  // guards settings_; held across a write, so two changes reach the file in the order they were
  // made in memory
  mutable std::mutex mutex_;
  Settings settings_;
};

// Created once by the setup hook and never replaced. Each mutable part has its own lock; holders
// copy what they need and release it before further work. Where two are held together the order is
// audio, then settings (the settings' lock is SettingsOwner's).
struct AppState {
  std::mutex audio_mutex;  // guards audio (a recording runs exactly while its stream is open)
  std::shared_ptr<AudioCapture> audio;

  SettingsOwner settings;

  std::mutex vocabulary_mutex;  // guards vocabulary (in memory only, empty at every launch)
  std::vector<std::string> vocabulary;

  // Why the main shortcut is not active: the last registration's refusal, "" while it works. The
  // settings page shows it on the shortcut's row.
  std::mutex hotkey_error_mutex;  // guards hotkey_error
  std::string hotkey_error;

  std::shared_ptr<TranscriberManager> transcriber;
  std::shared_ptr<TtsManager> tts;
  std::shared_ptr<LlmManager> llm;
  std::shared_ptr<TextExpander> text_expander;

  // Dictation control's own state (one session per recording, the command-mode claim), made on
  // first use by the dictation library (src/dictation/session.cpp).
  std::once_flag dictation_once;
  std::shared_ptr<DictationState> dictation;

};

// What one running application is made of; reached only through AppHandle.
class AppCore;

// The handle of the running application: copyable, cheap, valid on every thread for the life of
// the process. It gives the managed AppState (once registered), the platform services and the
// broadcast of events to the pages.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  // `audio_host` serves the input-device list and the capture (the program passes the process's
  // default host, a test a fake one).
  static AppHandle create(std::shared_ptr<platform::Platform> platform,
                          std::shared_ptr<platform::AudioHost> audio_host);

  // Null until the setup hook has registered the state.
  AppState* state() const;
  // Registers the state; a second registration is refused (false) and the first one stays.
  bool manage(std::unique_ptr<AppState> state) const;

  platform::Platform& platform() const;
  platform::Shell& shell() const { return platform().shell(); }
  platform::AudioHost& audio_host() const;

  // Broadcasts an event to every page; every caller ignores a failure, so this does too.
  void emit(std::string_view event, std::string payload_json = "null") const;
  // The same broadcast as an EventSink, for operations that take one (model downloads).
  EventSink& events() const;

  bool valid() const { return core_ != nullptr; }
  // How many handles share this application (threads that still run hold one each).
  long handle_count() const { return core_.use_count(); }

 private:
  friend class WeakAppHandle;
  std::shared_ptr<AppCore> core_;
};

// A handle that does not keep the application alive: for threads that live as long as the process
// (a keyboard tap) and must not hold an application that is ending.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}
  // None once the application has ended.
  std::optional<AppHandle> lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
  }

 private:
  std::weak_ptr<AppCore> core_;
};

// Registers, once per process, an exit handler that ends the process at once, skipping the static
// clean-up of the loaded model libraries (which can hang or crash at exit). Safe from any thread.
void arm_fast_exit();
bool fast_exit_armed();

// What the registered handler does: flushes the log, then ends the process with the status the
// exit asked for (0 when called directly).
[[noreturn]] void fast_exit();

}  // namespace wendro
