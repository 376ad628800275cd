// The windows of a shell backend, kept as plain state: what every window operation changed, for
// the backends to act on and for tests to read back. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/monitors.h"
#include "platform/shell.h"

namespace wendro::platform {

class WindowRegistry {
 public:
  explicit WindowRegistry(const Monitors& monitors) : monitors_(monitors) {}

  // Sizes the window for the primary monitor's scale (scale 1 without a monitor) and centres it
  // there when asked; fails for an empty label or one that is taken (closing windows included).
  Status create(const WindowConfig& config);
  void remove(std::string_view label);

  bool has(std::string_view label) const;
  std::optional<WindowState> state(std::string_view label) const;
  std::vector<WindowState> all() const;

  Status show(std::string_view label);
  Status hide(std::string_view label);
  Status set_focus(std::string_view label);
  Status center(std::string_view label);
  Status set_size(std::string_view label, PhysicalSize size);
  Status set_position(std::string_view label, PhysicalPosition position);
  Status set_background_color(std::string_view label, Rgba color);
  Status set_webview_background_color(std::string_view label, Rgba color);
  Status set_shadow(std::string_view label, bool shadow);
  Status set_ignore_cursor_events(std::string_view label, bool ignore);
  Status set_always_on_top(std::string_view label, bool on_top);
  Status set_page_connected(std::string_view label, bool connected);

  // Native styling.
  Status native_background_color(std::string_view label, Rgba color);
  Status native_opaque(std::string_view label, bool opaque);
  Status native_has_shadow(std::string_view label, bool has_shadow);
  Status native_invalidate_shadow(std::string_view label);
  Status native_collection_behavior(std::string_view label, std::uint64_t behavior);
  Status native_level(std::string_view label, std::int64_t level);

  // A close request in flight: the label stays taken until remove() or cancel_close().
  Status begin_close(std::string_view label);
  void cancel_close(std::string_view label);
  bool closing(std::string_view label) const;

  // The monitor holding the window's top-left corner, else the primary one.
  std::optional<Monitor> monitor_of(std::string_view label) const;

 private:
  struct Entry {
    WindowState state;
    bool closing = false;
  };
  Entry* find(std::string_view label);
  const Entry* find(std::string_view label) const;
  template <typename F>
  Status update(std::string_view label, F&& f);
  std::optional<Monitor> monitor_at(PhysicalPosition p) const;

  const Monitors& monitors_;
  mutable std::mutex mutex_;  // guards windows_
  std::vector<Entry> windows_;
};

Error window_not_found(std::string_view label);

}  // namespace wendro::platform
