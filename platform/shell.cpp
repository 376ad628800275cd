/*
 * Writes a window's state as JSON for reading it back, and checks the names of events.
 */
#include "platform/shell.h"

namespace wendro::platform {
namespace {

Json rgba_json(const std::optional<Rgba>& c) {
  // Null marks a colour that was never set, which keeps it distinct from fully transparent black,
  // where all four channels are 0.
  if (!c) return nullptr;
  return Json{{"r", c->r}, {"g", c->g}, {"b", c->b}, {"a", c->a}};
}

}  // namespace

// Json is an ordered type, so the keys come out in the order they are assigned here; moving a line
// changes the resulting text.
Json to_json(const WindowState& s) {
  Json j;
  j["label"] = s.label;
  j["url"] = s.url;
  j["title"] = s.title;
  j["visible"] = s.visible;
  j["focused"] = s.focused;
  j["resizable"] = s.resizable;
  j["decorations"] = s.decorations;
  j["transparent"] = s.transparent;
  j["alwaysOnTop"] = s.always_on_top;
  j["skipTaskbar"] = s.skip_taskbar;
  j["focusOnShow"] = s.focus_on_show;
  j["shadow"] = s.shadow;
  j["ignoreCursorEvents"] = s.ignore_cursor_events;
  j["backgroundColor"] = rgba_json(s.background_color);
  j["webviewBackgroundColor"] = rgba_json(s.webview_background_color);
  j["innerSize"] = Json{{"width", s.inner_size.width}, {"height", s.inner_size.height}};
  // Without a minimum size the key is still written, with null, so the set of keys is the same for
  // every window.
  j["minInnerSize"] = s.min_inner_size ? Json{{"width", s.min_inner_size->width},
                                              {"height", s.min_inner_size->height}}
                                       : Json(nullptr);
  j["position"] = Json{{"x", s.position.x}, {"y", s.position.y}};
  j["nativeBackgroundColor"] = rgba_json(s.native_background_color);
  j["nativeOpaque"] = s.native_opaque;
  j["nativeHasShadow"] = s.native_has_shadow;
  j["nativeShadowInvalidations"] = s.native_shadow_invalidations;
  j["nativeCollectionBehavior"] = s.native_collection_behavior;
  j["nativeLevel"] = s.native_level;
  j["showCount"] = s.show_count;
  j["hideCount"] = s.hide_count;
  j["focusCount"] = s.focus_count;
  j["centerCount"] = s.center_count;
  j["pageConnected"] = s.page_connected;
  return j;
}

bool valid_event_name(std::string_view name) {
  // Needed because the loop below would accept an empty name.
  if (name.empty()) return false;
  for (char c : name) {
    // Explicit ranges keep the test independent of the locale: "app/item:new" passes, while a dot,
    // a space or a non-ASCII byte fails.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace wendro::platform
