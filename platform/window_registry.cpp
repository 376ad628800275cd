/*
 * Holds each window as a plain record in a vector and carries out window operations by changing
 * that record under one mutex. Public methods take the lock themselves, then look the label up; an
 * operation on an unknown label comes back as the "window not found" error. Reads hand out copies,
 * so a caller's WindowState is a snapshot that later changes do not reach. Monitor queries need no
 * lock of their own here, and the methods that combine them with window state copy the state
 * first. Showing, focusing and creating windows together keep at most one record focused.
 */
#include "platform/window_registry.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace wendro::platform {

Error window_not_found(std::string_view label) {
  return err(fmt::format("window not found: {}", label));
}

// The caller holds mutex_ for as long as it uses the pointer: create() and remove() can move the
// vector's elements.
WindowRegistry::Entry* WindowRegistry::find(std::string_view label) {
  for (auto& e : windows_)
    if (e.state.label == label) return &e;
  return nullptr;
}

const WindowRegistry::Entry* WindowRegistry::find(std::string_view label) const {
  for (auto& e : windows_)
    if (e.state.label == label) return &e;
  return nullptr;
}

// Runs `f` on the record while the lock is held, so `f` must not call back into the registry's
// locking methods; that would lock the mutex twice.
template <typename F>
Status WindowRegistry::update(std::string_view label, F&& f) {
  std::lock_guard lock(mutex_);
  Entry* e = find(label);
  if (!e) return window_not_found(label);
  f(e->state);
  return {};
}

// The right and bottom edges are exclusive: a 1920 wide monitor at x 0 holds x 0 to 1919, and x
// 1920 falls to its neighbour. The 64-bit sum stays signed for monitors left of or above the
// origin. Touches only monitors_, so it is called without the lock.
std::optional<Monitor> WindowRegistry::monitor_at(PhysicalPosition p) const {
  for (const Monitor& m : monitors_.all()) {
    if (p.x >= m.position.x && p.y >= m.position.y &&
        p.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        p.y < m.position.y + static_cast<std::int64_t>(m.size.height))
      return m;
  }
  return monitors_.primary();
}

static PhysicalPosition centred(const Monitor& m, PhysicalSize size) {
  // Compared before subtracting, since the unsigned difference would wrap for a window larger than
  // the monitor; such a window starts at the monitor's edge. A width of 800 on 1920 gives an
  // offset of 560.
  auto off = [](std::uint32_t outer, std::uint32_t inner) {
    return outer > inner ? static_cast<std::int32_t>((outer - inner) / 2) : 0;
  };
  return {m.position.x + off(m.size.width, size.width),
          m.position.y + off(m.size.height, size.height)};
}

Status WindowRegistry::create(const WindowConfig& c) {
  if (c.label.empty()) return err("window label must not be empty");
  auto primary = monitors_.primary();
  double scale = primary ? primary->scale_factor : 1.0;
  // Logical to physical pixels, with negative input taken as 0: 400 at scale 1.5 becomes 600.
  auto px = [scale](double logical) {
    return static_cast<std::uint32_t>(std::lround(std::max(0.0, logical) * scale));
  };
  WindowState s;
  s.label = c.label;
  s.url = c.url;
  s.title = c.title;
  s.visible = c.visible;
  s.resizable = c.resizable;
  s.decorations = c.decorations;
  s.transparent = c.transparent;
  s.always_on_top = c.always_on_top;
  s.skip_taskbar = c.skip_taskbar;
  s.focus_on_show = c.focus;
  s.shadow = c.shadow;
  s.native_has_shadow = c.shadow;
  s.native_opaque = !c.transparent;
  s.inner_size = {px(c.width), px(c.height)};
  // One bound is enough to set a minimum; the missing one becomes 0, which limits nothing in
  // set_size().
  if (c.min_width || c.min_height)
    s.min_inner_size = PhysicalSize{px(c.min_width.value_or(0)), px(c.min_height.value_or(0))};
  if (primary) s.position = c.center ? centred(*primary, s.inner_size) : primary->position;
  s.focused = c.visible && c.focus;

  std::lock_guard lock(mutex_);
  // Checked under the same lock as the insertion, so two calls with one label cannot both succeed.
  if (find(c.label)) return err(fmt::format("a window with the label `{}` already exists", c.label));
  if (s.focused)
    for (auto& e : windows_) e.state.focused = false;
  windows_.push_back({std::move(s), false});
  return {};
}

void WindowRegistry::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const Entry& e) { return e.state.label == label; });
}

bool WindowRegistry::has(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

std::optional<WindowState> WindowRegistry::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(label);
  if (!e) return std::nullopt;
  return e->state;
}

std::vector<WindowState> WindowRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowState> out;
  for (auto& e : windows_) out.push_back(e.state);
  return out;
}

Status WindowRegistry::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  Entry* e = find(label);
  if (!e) return window_not_found(label);
  e->state.visible = true;
  ++e->state.show_count;
  // A window that does not take focus on show leaves the focus where it was.
  if (e->state.focus_on_show) {
    for (auto& o : windows_) o.state.focused = false;
    e->state.focused = true;
  }
  return {};
}

// Focus is dropped without passing to another window, so afterwards there may be no focused
// window.
Status WindowRegistry::hide(std::string_view label) {
  return update(label, [](WindowState& s) {
    s.visible = false;
    s.focused = false;
    ++s.hide_count;
  });
}

Status WindowRegistry::set_focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  Entry* e = find(label);
  if (!e) return window_not_found(label);
  // Cleared only once the label is known to exist, so a failed call leaves the focus as it was.
  for (auto& o : windows_) o.state.focused = false;
  e->state.focused = true;
  ++e->state.focus_count;
  return {};
}

Status WindowRegistry::center(std::string_view label) {
  // state() and update() each lock, so the monitor is found between them, unlocked. A window
  // removed in that gap makes update() return the error, and a size changed in it is used, as the
  // lambda reads the current one.
  std::optional<WindowState> s = state(label);
  if (!s) return window_not_found(label);
  std::optional<Monitor> m = monitor_at(s->position);
  return update(label, [&](WindowState& w) {
    if (m) w.position = centred(*m, w.inner_size);
    ++w.center_count;
  });
}

Status WindowRegistry::set_size(std::string_view label, PhysicalSize size) {
  return update(label, [&](WindowState& s) {
    // Each side is raised on its own: with a minimum of 400x300, a request for 300x500 gives
    // 400x500.
    if (s.min_inner_size) {
      size.width = std::max(size.width, s.min_inner_size->width);
      size.height = std::max(size.height, s.min_inner_size->height);
    }
    s.inner_size = size;
  });
}

Status WindowRegistry::set_position(std::string_view label, PhysicalPosition position) {
  return update(label, [&](WindowState& s) { s.position = position; });
}

Status WindowRegistry::set_background_color(std::string_view label, Rgba color) {
  return update(label, [&](WindowState& s) { s.background_color = color; });
}

Status WindowRegistry::set_webview_background_color(std::string_view label, Rgba color) {
  return update(label, [&](WindowState& s) { s.webview_background_color = color; });
}

Status WindowRegistry::set_shadow(std::string_view label, bool shadow) {
  return update(label, [&](WindowState& s) { s.shadow = shadow; });
}

Status WindowRegistry::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return update(label, [&](WindowState& s) { s.ignore_cursor_events = ignore; });
}

Status WindowRegistry::set_always_on_top(std::string_view label, bool on_top) {
  return update(label, [&](WindowState& s) { s.always_on_top = on_top; });
}

Status WindowRegistry::set_page_connected(std::string_view label, bool connected) {
  return update(label, [&](WindowState& s) { s.page_connected = connected; });
}

// The native_ values are kept apart from the portable ones: this leaves background_color alone,
// just as set_shadow() does not touch native_has_shadow.
Status WindowRegistry::native_background_color(std::string_view label, Rgba color) {
  return update(label, [&](WindowState& s) { s.native_background_color = color; });
}

Status WindowRegistry::native_opaque(std::string_view label, bool opaque) {
  return update(label, [&](WindowState& s) { s.native_opaque = opaque; });
}

Status WindowRegistry::native_has_shadow(std::string_view label, bool has_shadow) {
  return update(label, [&](WindowState& s) { s.native_has_shadow = has_shadow; });
}

Status WindowRegistry::native_invalidate_shadow(std::string_view label) {
  return update(label, [&](WindowState& s) { ++s.native_shadow_invalidations; });
}

Status WindowRegistry::native_collection_behavior(std::string_view label, std::uint64_t b) {
  return update(label, [&](WindowState& s) { s.native_collection_behavior = b; });
}

Status WindowRegistry::native_level(std::string_view label, std::int64_t level) {
  return update(label, [&](WindowState& s) { s.native_level = level; });
}

Status WindowRegistry::begin_close(std::string_view label) {
  std::lock_guard lock(mutex_);
  Entry* e = find(label);
  if (!e) return window_not_found(label);
  // Only marks the record; it stays in the vector, so the other operations still find the window.
  e->closing = true;
  return {};
}

void WindowRegistry::cancel_close(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(label)) e->closing = false;
}

// False for an unknown label too, so it does not show that the window exists.
bool WindowRegistry::closing(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(label);
  return e && e->closing;
}

std::optional<Monitor> WindowRegistry::monitor_of(std::string_view label) const {
  std::optional<WindowState> s = state(label);
  if (!s) return std::nullopt;
  return monitor_at(s->position);
}

}  // namespace wendro::platform
