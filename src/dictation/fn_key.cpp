/*
 * Turns the modifier flags reported by a keyboard tap into press and release edges of Fn, and
 * passes each edge to the dictation handlers whose slots are set. on_flags finds an edge by
 * comparing with FN_DOWN; dispatch then draws a ticket and starts a thread that waits for its
 * turn, so handlers run one edge at a time and off the tap's thread. start() has to come first,
 * since edges without an application handle are dropped. shutdown() undoes it: it forgets the
 * handle, stops the tap and waits for the threads.
 */
#include "src/dictation/fn_key.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/thread.h"
#include "platform/keyboard_tap.h"
#include "src/app/app_state.h"
#include "src/dictation/dictation.h"

namespace wendro::fn_key {

namespace {

constexpr std::string_view kFnKeyLog = "wendro_lib::fn_key";

std::atomic<bool> FN_DOWN{false};  // last seen state of the Fn flag; written by the tap only
std::atomic<bool> RUNNING{false};  // a listener thread exists

std::mutex g_handle_mutex;  // guards g_app_handle
std::optional<AppHandle> g_app_handle;  // set by the first start(), kept until shutdown()

// Edge order: the tap numbers every edge; dispatch threads run in that order.
std::mutex g_order_mutex;  // guards g_next_ticket, g_now_serving and g_dispatching
std::condition_variable g_order_cv;
std::uint64_t g_next_ticket = 0;
std::uint64_t g_now_serving = 0;
int g_dispatching = 0;

// Returns a copy, so that no caller holds the lock while using the handle.
std::optional<AppHandle> app_handle() {
  std::lock_guard lock(g_handle_mutex);
  return g_app_handle;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Only `a` is folded, so `b` has to be lower case already: "Globe" matches "globe", but nothing
// with a capital in `b` could match.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

HotkeyMode current_hotkey_mode(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return HotkeyMode::Hold;
  return state->settings.get(&Settings::hotkey_mode);
}

// The checks are independent, not alternatives: with two slots set, the second handler runs after
// the first has returned. The slots are read when the edge's turn comes, not when the key moved.
void press_dispatch(const AppHandle& app) {
  if (FN_SLOT_MAIN.load(std::memory_order_acquire)) {
    log::info(kFnKeyLog, "fn_key: Fn pressed → main hotkey");
    dictation::main_pressed(app, current_hotkey_mode(app));
  }
  if (FN_SLOT_TTS.load(std::memory_order_acquire)) {
    log::info(kFnKeyLog, "fn_key: Fn pressed → TTS hotkey");
    dictation::tts_pressed(app);
  }
  if (FN_SLOT_COMMAND.load(std::memory_order_acquire)) {
    log::info(kFnKeyLog, "fn_key: Fn pressed → command hotkey");
    dictation::command_pressed(app);
  }
}

void release_dispatch(const AppHandle& app) {
  if (FN_SLOT_MAIN.load(std::memory_order_acquire))
    dictation::main_released(app, current_hotkey_mode(app));
  // Read-aloud has no release step, as it acts on the press alone.
  if (FN_SLOT_COMMAND.load(std::memory_order_acquire)) dictation::command_released(app);
}

void dispatch(bool pressed) {
  auto app = app_handle();
  // Leaves before a ticket is drawn: a ticket that no thread serves would block every later one.
  if (!app) return;
  std::uint64_t ticket;
  {
    std::lock_guard lock(g_order_mutex);
    // Drawn on the caller's thread, so numbers follow the order of the edges. If a press gets 0
    // and its release 1, the release thread sleeps until the press thread has raised g_now_serving
    // to 1.
    ticket = g_next_ticket++;
    // Counted before the thread exists, so that wait_dispatched also covers an edge whose thread
    // has not begun.
    ++g_dispatching;
  }
  spawn_or_die([app = std::move(*app), ticket, pressed] {
    {
      std::unique_lock lock(g_order_mutex);
      g_order_cv.wait(lock, [&] { return g_now_serving == ticket; });
    }
    // Runs without the order lock, so the tap can number new edges while a slow handler works.
    pressed ? press_dispatch(app) : release_dispatch(app);
    std::lock_guard lock(g_order_mutex);
    ++g_now_serving;
    --g_dispatching;
    // All are woken because each waiter wants a different ticket, and wait_dispatched and shutdown
    // wait on the same variable.
    g_order_cv.notify_all();
  });
}

void listener(AppHandle app) {
  log::info(kFnKeyLog, "fn_key: starting CGEventTap listener");
  auto& tap = app.platform().keyboard_tap();
  auto ran = tap.run(
      platform::TapEventKind::FlagsChanged,
      [](const platform::TapEvent& e) { on_flags(e.flags); },
      [] { log::info(kFnKeyLog, "fn_key: CGEventTap enabled, entering run loop"); });
  if (!ran) {
    // Cleared on failure too, so that a later start() can try again, for instance once the
    // permission is granted.
    RUNNING.store(false, std::memory_order_release);
    log::error(kFnKeyLog, "fn_key: failed to create CGEventTap — is Accessibility permission granted?");
    return;
  }
  RUNNING.store(false, std::memory_order_release);
  log::info(kFnKeyLog, "fn_key: run loop exited");
}

}  // namespace

bool is_fn_shortcut(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return ascii_iequals(text, "fn") || ascii_iequals(text, "globe");
}

void start(const AppHandle& app) {
  {
    std::lock_guard lock(g_handle_mutex);
    if (!g_app_handle) g_app_handle = app;
  }
  // The exchange lets exactly one of several simultaneous calls start the thread.
  if (RUNNING.exchange(true, std::memory_order_acq_rel)) {
    log::info(kFnKeyLog, "fn_key: listener already running");
    return;
  }
  spawn_or_die([app] { listener(app); });
}

void on_flags(std::uint64_t flags) {
  // Changes of other modifiers arrive here too. Shift pressed while Fn is held finds the flag and
  // FN_DOWN both set, so it makes no edge.
  const bool fn = (flags & platform::kFlagSecondaryFn) != 0;
  if (fn) {
    if (!FN_DOWN.load(std::memory_order_acquire)) {
      FN_DOWN.store(true, std::memory_order_release);
      on_fn_pressed();
    }
  } else if (FN_DOWN.load(std::memory_order_acquire)) {
    FN_DOWN.store(false, std::memory_order_release);
    on_fn_released();
  }
}

void on_fn_pressed() { dispatch(true); }
void on_fn_released() { dispatch(false); }

bool running() { return RUNNING.load(std::memory_order_acquire); }

bool wait_dispatched(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_order_mutex);
  return g_order_cv.wait_for(lock, timeout, [] { return g_dispatching == 0; });
}

void shutdown() {
  std::optional<AppHandle> app;
  {
    std::lock_guard lock(g_handle_mutex);
    // Taken away before the tap is stopped, so that dispatch drops edges arriving from now on; the
    // local copy still reaches the tap.
    app = std::move(g_app_handle);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
    g_app_handle.reset();
  }
  // A listener started just before may not run its tap yet, and a stop before that finds nothing
  // to end: stop again until it has ended.
  for (int i = 0; i < 500 && running(); ++i) {
    if (app) app->platform().keyboard_tap().stop_all();
    // 500 rounds of 10 ms limit this wait to about five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::unique_lock lock(g_order_mutex);
  g_order_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_dispatching == 0; });
  // Otherwise an Fn key held during shutdown would hide the first press after the next start.
  FN_DOWN.store(false, std::memory_order_release);
}

}  // namespace wendro::fn_key
