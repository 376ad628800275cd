// The application shell: labelled windows kept as state, monitors, application-wide show and hide,
// broadcast events, the main loop with its asynchronous runtime, and the channel through which the
// pages call the core's commands. Backends: platform/fake (in-process, for unit tests) and
// platform/web (the loopback bridge that serves the pages to real web views and browsers).
//
// Every method may be called from any thread. Window operations on a label that does not exist
// fail with "window not found: <label>"; callers that must skip missing windows test has_window()
// or drop the error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace wendro::platform {

using Json = nlohmann::ordered_json;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// How a window is built: the compiled-in definitions and windows made at run time (snippet form).
// Sizes are logical points; the shell turns them into physical pixels with the monitor's scale.
struct WindowConfig {
  std::string label;
  std::string url;  // page of the asset table, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool resizable = true;
  bool focus = true;  // takes the keyboard focus when shown
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;
};

// Everything a window operation changes, so tests and the control channel can read it back.
struct WindowState {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_on_show = true;
  bool shadow = true;
  bool ignore_cursor_events = false;
  std::optional<Rgba> background_color;          // the window's
  std::optional<Rgba> webview_background_color;  // the page view's
  PhysicalSize inner_size;
  std::optional<PhysicalSize> min_inner_size;
  PhysicalPosition position;
  // Native styling (the desktop window behind the web view).
  std::optional<Rgba> native_background_color;
  bool native_opaque = true;
  bool native_has_shadow = true;
  std::uint32_t native_shadow_invalidations = 0;
  std::uint64_t native_collection_behavior = 0;
  std::int64_t native_level = 0;
  // How often each request reached the window (a test can tell "shown twice" from "shown once").
  std::uint32_t show_count = 0, hide_count = 0, focus_count = 0, center_count = 0;
  bool page_connected = false;  // a page holds this window's channel (bridge backend)
};

Json to_json(const WindowState& state);

// Operations on the native window behind a shell window. Only backends that have one offer it.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void set_background_color(Rgba color) = 0;
  virtual void set_opaque(bool opaque) = 0;
  virtual void set_has_shadow(bool has_shadow) = 0;
  virtual void invalidate_shadow() = 0;
  virtual void set_collection_behavior(std::uint64_t behavior) = 0;
  virtual void set_level(std::int64_t level) = 0;
};

// A close request (the user's or a close() call). Preventing it keeps the window.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed };
  Kind kind;
  std::string label;
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// Application-level events of the event loop.
enum class RunEvent { Ready, Reopen, ExitRequested };

// An answer to one page call. The first answer counts; later ones are dropped. Safe to use from
// any thread, also after the page went away (the answer is then lost).
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const Json& value) = 0;
  // For results that must reach the page byte for byte as the writer produced them.
  virtual void resolve_json_text(std::string json_text) = 0;
  // Rejects the call with `message` as a JSON string.
  virtual void reject(std::string message) = 0;
  virtual bool answered() const = 0;
};

// One call of an application command (a name without the "plugin:" prefix), as the shell hands it
// to the application. The window label comes from the page's token, never from the page's words.
struct Invocation {
  std::string window;
  std::string command;
  Json args;                   // the payload; a JSON object for every application command
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON arguments
  std::shared_ptr<Responder> responder;
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Called on the main thread for every application command. Returns false, without answering,
  // for a name it does not know; the shell then rejects the call with "Command <name> not found".
  virtual bool dispatch(Invocation invocation) = 0;
};

// The shell's rejection of an application command that no handler knows, the name as sent.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- windows
  virtual bool has_window(std::string_view label) const = 0;
  // Fails when a window of that label exists (also one whose close is still pending).
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
  virtual std::vector<WindowState> windows() const = 0;  // in creation order

  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status center(std::string_view label) = 0;
  // Asks to close: the request is carried out later on the main thread, goes through the window
  // event handler (which may prevent it) and then destroys the window.
  virtual Status close(std::string_view label) = 0;
  virtual Status set_size(std::string_view label, PhysicalSize size) = 0;
  virtual Status set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Status set_background_color(std::string_view label, Rgba color) = 0;
  virtual Status set_webview_background_color(std::string_view label, Rgba color) = 0;
  virtual Status set_shadow(std::string_view label, bool shadow) = 0;
  virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  // Runs `fn` with the window's native window; false (and `fn` not run) when the window is missing
  // or the backend has none.
  virtual bool with_native_window(std::string_view label,
                                  const std::function<void(NativeWindow&)>& fn) = 0;

  // ---- monitors
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;

  // ---- the application as a whole
  virtual void show_app() = 0;
  virtual void hide_app() = 0;
  virtual bool app_hidden() const = 0;

  // ---- events to the pages
  // Broadcasts to every window whose page listens to `event`. `payload_json` is JSON text ("null"
  // for none). Fails for a name outside [A-Za-z0-9-/:_] or an empty name.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) = 0;

  // ---- hooks (set before run())
  virtual void set_command_handler(CommandHandler* handler) = 0;
  virtual void set_window_event_handler(std::function<void(WindowEvent&)> handler) = 0;
  virtual void set_run_event_handler(std::function<void(RunEvent)> handler) = 0;

  // ---- threads
  // Runs on the main thread, after the work already queued.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
  // Asynchronous commands and other jobs that must not hold the main thread.
  virtual void spawn(std::function<void()> fn) = 0;

  // ---- the event loop
  // Runs the main loop on the calling thread (it becomes the main thread): delivers RunEvent::Ready
  // first, then queued work, calls and window events, until exit(). Returns the exit code.
  virtual int run() = 0;
  // Ends run() with `code` once the current work item is done.
  virtual void exit(int code) = 0;
};

// True when `name` is a valid event name: non-empty, only ASCII letters, digits, '-', '/', ':', '_'.
bool valid_event_name(std::string_view name);

}  // namespace wendro::platform
