#include "platform/linux/gtk_shell_linux.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"

// X11's macros last: Status would hide ours.
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>
#undef Status

namespace wendro::platform {
namespace {

constexpr const char* kTarget = "wendro_platform::gtk";
// Can join all spaces: the window shows on every workspace.
constexpr std::uint64_t kJoinAllSpaces = 1;

// The script world and message channel that report what a transparent window's page draws.
constexpr const char* kShapeWorld = "wendro-shape";
constexpr const char* kShapeChannel = "wendroShape";

// Runs in a world of its own beside the page (the page cannot post in its name). After every
// change of the page, and every 16 ms while a finite animation or transition runs, it measures
// the border boxes of the elements that paint something (a background, a border, text, an image),
// clipped by the ancestors that clip them and by the window, and posts them when they changed:
// "x,y,width,height,top-left,top-right,bottom-right,bottom-left" per box (CSS pixels, the
// corner radii last), boxes separated by ";". Boxes inside an earlier one are left out. A change
// of the page that leaves the boxes as they were (new words in a line, the end of an animation) is
// posted too: the window draws that frame afresh as well.
constexpr const char* kShapeScript = R"js((() => {
  const alpha = (c) => {
    if (!c || c === "transparent") return 0;
    const m = c.match(/rgba?\(([^)]*)\)/);
    if (!m) return 1;
    const parts = m[1].split(/[ ,\/]+/).filter(Boolean);
    return parts.length > 3 ? parseFloat(parts[3]) : 1;
  };
  const hasText = (el) => {
    for (const n of el.childNodes) if (n.nodeType === 3 && n.data.trim() !== "") return true;
    return false;
  };
  const paints = (el, cs) => {
    if (alpha(cs.backgroundColor) > 0 || cs.backgroundImage !== "none") return true;
    for (const side of ["Top", "Right", "Bottom", "Left"])
      if (parseFloat(cs["border" + side + "Width"]) > 0 && cs["border" + side + "Style"] !== "none" &&
          alpha(cs["border" + side + "Color"]) > 0) return true;
    if (/^(IMG|svg|CANVAS|VIDEO|INPUT|TEXTAREA|SELECT)$/.test(el.tagName)) return true;
    return hasText(el) && alpha(cs.color) > 0;
  };
  const inside = (b, a) => {
    if (b[0] < a[0] || b[1] < a[1] || b[0] + b[2] > a[0] + a[2] || b[1] + b[3] > a[1] + a[3]) return false;
    const r = Math.max(a[4], a[5], a[6], a[7]);
    return (b[0] >= a[0] + r && b[0] + b[2] <= a[0] + a[2] - r) ||
           (b[1] >= a[1] + r && b[1] + b[3] <= a[1] + a[3] - r);
  };
  const measure = () => {
    const boxes = [];
    if (!document.body) return "";
    for (const el of document.body.querySelectorAll("*")) {
      const cs = getComputedStyle(el);
      if (cs.display === "none" || !paints(el, cs)) continue;
      // Opacity does not count: an element fading in from nothing would never be shown, as a
      // window cut to nothing does not draw, and its animations do not advance.
      if (el.checkVisibility && !el.checkVisibility({ visibilityProperty: true })) continue;
      const r = el.getBoundingClientRect();
      let x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom, clipped = false;
      // Only the ancestors that hold the box clip it: none past a fixed box, and past an
      // absolute one only its positioned ancestors.
      let position = cs.position;
      for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
        if (position === "fixed") break;
        const as = getComputedStyle(a);
        if (position === "absolute" && as.position === "static") continue;
        position = as.position;
        if (as.overflowX === "visible" && as.overflowY === "visible") continue;
        const ar = a.getBoundingClientRect();
        if (ar.left > x0 || ar.top > y0 || ar.right < x1 || ar.bottom < y1) clipped = true;
        x0 = Math.max(x0, ar.left); y0 = Math.max(y0, ar.top);
        x1 = Math.min(x1, ar.right); y1 = Math.min(y1, ar.bottom);
      }
      x0 = Math.max(0, Math.floor(x0)); y0 = Math.max(0, Math.floor(y0));
      x1 = Math.min(innerWidth, Math.ceil(x1)); y1 = Math.min(innerHeight, Math.ceil(y1));
      if (x1 - x0 < 1 || y1 - y0 < 1) continue;
      const radius = (v) => (clipped ? 0 : Math.round(parseFloat(v) || 0));
      const box = [x0, y0, x1 - x0, y1 - y0, radius(cs.borderTopLeftRadius), radius(cs.borderTopRightRadius),
                   radius(cs.borderBottomRightRadius), radius(cs.borderBottomLeftRadius)];
      if (!boxes.some((a) => inside(box, a))) boxes.push(box);
    }
    return boxes.map((b) => b.join(",")).join(";");
  };
  let last = null, until = 0, queued = false, changed = false;
  const animating = () => document.getAnimations().some((a) => {
    if (a.playState !== "running" || !a.effect) return false;
    return Number.isFinite(a.effect.getComputedTiming().endTime);
  });
  const tick = () => {
    queued = false;
    const now = measure();
    if (now !== last || (changed && now !== "")) {
      // Still moving (an animation, a transition): measured again for a while.
      if (now !== last) until = Math.max(until, performance.now() + 300);
      last = now;
      window.webkit.messageHandlers.wendroShape.postMessage(now);
    }
    changed = false;
    if (performance.now() < until || animating()) schedule();
  };
  // A timer, not an animation frame: a window cut to nothing is not drawn, and so gets no frames.
  const schedule = () => {
    if (queued) return;
    queued = true;
    setTimeout(tick, 16);
  };
  const poke = () => {
    until = performance.now() + 500;
    changed = true;
    schedule();
  };
  new MutationObserver(poke).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  for (const type of ["transitionrun", "transitionend", "animationstart", "animationend", "scroll", "resize", "load"])
    addEventListener(type, poke, true);
  poke();
})();)js";

// Every frame of an endless animation would be laid over the one before (see draw_afresh), and
// drawing each afresh would redraw the whole screen many times a second: in these windows an
// animation runs once, and its last frame is drawn afresh.
constexpr const char* kOnceStyle = "*, *::before, *::after { animation-iteration-count: 1 !important; }";

}  // namespace

// One box a page draws, in the window's coordinates, with its corner radii. Outside the anonymous
// namespace: a window's state holds them.
struct DrawnBox {
  int x, y, width, height;
  int radius[4];  // top-left, top-right, bottom-right, bottom-left
};

namespace {

// The boxes of a shape message; malformed boxes are skipped.
std::vector<DrawnBox> parse_boxes(std::string_view text) {
  std::vector<DrawnBox> out;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    int v[8];
    int n = 0;
    while (n < 8 && !item.empty()) {
      std::size_t comma = item.find(',');
      std::string part(item.substr(0, comma));
      item = comma == std::string_view::npos ? std::string_view() : item.substr(comma + 1);
      char* stop = nullptr;
      long value = std::strtol(part.c_str(), &stop, 10);
      if (part.empty() || *stop || value < 0 || value > 1 << 16) break;
      v[n++] = static_cast<int>(value);
    }
    if (n != 8 || v[2] == 0 || v[3] == 0) continue;
    DrawnBox b{v[0], v[1], v[2], v[3], {v[4], v[5], v[6], v[7]}};
    for (int& r : b.radius) r = std::min({r, b.width / 2, b.height / 2});
    out.push_back(b);
  }
  return out;
}

// How far a corner of radius `r` cuts into the row whose centre lies `d` pixels from that edge.
int corner_inset(int r, double d) {
  if (r <= 0 || d >= r) return 0;
  double dy = r - d;
  double inset = r - std::sqrt(static_cast<double>(r) * r - dy * dy);
  return static_cast<int>(std::ceil(inset - 0.5));
}

// The pixels of the boxes, rounded corners included: a row of rectangles per corner row.
cairo_region_t* region_of(const std::vector<DrawnBox>& boxes) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& b : boxes) {
    int row = 0;
    while (row < b.height) {
      double top = row + 0.5, bottom = b.height - row - 0.5;
      int left = std::max(corner_inset(b.radius[0], top), corner_inset(b.radius[3], bottom));
      int right = std::max(corner_inset(b.radius[1], top), corner_inset(b.radius[2], bottom));
      int rows = 1;
      // Rows without a corner in them are one rectangle.
      int corner_rows = std::max({b.radius[0], b.radius[1], b.radius[2], b.radius[3]});
      if (row >= corner_rows && row < b.height - corner_rows) rows = b.height - corner_rows - row;
      cairo_rectangle_int_t r{b.x + left, b.y + row, b.width - left - right, rows};
      if (r.width > 0) cairo_region_union_rectangle(region, &r);
      row += rows;
    }
  }
  return region;
}

GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

std::filesystem::path instance_socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / (identifier + ".instance");
  return std::filesystem::path("/tmp") / fmt::format("{}-{}.instance", identifier, getuid());
}

// Shows the window. One that takes the focus is activated with the X server's time of now, at or
// after the key or click that asked for it: a window manager that prevents focus stealing holds
// the time against the user's last action in the window in front, and refuses a request without.
// Asks the window manager to activate the window as a pager would (source 2): the user asked for
// it, so its focus-stealing prevention has nothing to weigh.
void activate(GtkWidget* window, guint32 time) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = gdk_x11_window_get_xid(gdk);
  ev.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = time;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(display);
}

gboolean activate_when_mapped(GtkWidget* window, GdkEvent*, gpointer time) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(activate_when_mapped), time);
  activate(window, GPOINTER_TO_UINT(time));
  return FALSE;
}

void present(GtkWidget* window, bool focus) {
  if (!focus) {
    gtk_widget_show(window);
    return;
  }
  gtk_widget_realize(window);
  guint32 now = gdk_x11_get_server_time(gtk_widget_get_window(window));
  if (gtk_widget_get_mapped(window)) {
    gtk_window_present_with_time(GTK_WINDOW(window), now);
    activate(window, now);
    return;
  }
  // The window manager takes a new window only once it is mapped.
  g_signal_connect_data(window, "map-event", G_CALLBACK(activate_when_mapped),
                        GUINT_TO_POINTER(now), nullptr, static_cast<GConnectFlags>(0));
  gtk_window_present_with_time(GTK_WINDOW(window), now);
}

// A page drawn in software is laid over what its web view kept of the frames before (each update
// blended onto the last): on a transparent page what it no longer draws stays, and a translucent
// box drawn anew gets darker with every frame, with a compositor or without. A change of the
// view's size makes it start from a clear picture, so every change of the page is followed by one:
// the view one pixel lower at its top (what the page anchors at the bottom stays put) and, 100 ms
// later, whole again, which draws the latest frame afresh; changes meanwhile wait for that.
// `note`, when given, is logged once the view is whole again.
constexpr const char* kAfreshPending = "wendro-afresh-pending";
constexpr const char* kAfreshNote = "wendro-afresh-note";

void draw_afresh(WebKitWebView* view, const std::string& note = {}) {
  if (!note.empty())
    g_object_set_data_full(G_OBJECT(view), kAfreshNote, g_strdup(note.c_str()), g_free);
  if (g_object_get_data(G_OBJECT(view), kAfreshPending)) return;
  g_object_set_data(G_OBJECT(view), kAfreshPending, GINT_TO_POINTER(1));
  gtk_widget_set_margin_top(GTK_WIDGET(view), 1);
  g_timeout_add(100, [](gpointer v) -> gboolean {
    g_object_set_data(G_OBJECT(v), kAfreshPending, nullptr);
    gtk_widget_set_margin_top(GTK_WIDGET(v), 0);
    if (auto* said = static_cast<const char*>(g_object_get_data(G_OBJECT(v), kAfreshNote))) {
      log::info(kTarget, "{}", said);
      g_object_set_data(G_OBJECT(v), kAfreshNote, nullptr);
    }
    g_object_unref(v);
    return G_SOURCE_REMOVE;
  }, g_object_ref(view));
}

// A window cut to nothing counts as hidden, and its web view then slows its page's timers down
// ever further (seconds late, the page would show the pill long after the recording started). A
// single pixel in the bottom-right corner is left of it, so it never is.
void keep_drawing(GtkWidget* window, cairo_region_t* region) {
  int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  if (!cairo_region_is_empty(region) || width < 1 || height < 1) return;
  cairo_rectangle_int_t corner{width - 1, height - 1, 1, 1};
  cairo_region_union_rectangle(region, &corner);
}

// A window's bounding shape set on the X window itself (nullptr: whole). GDK keeps a toplevel's
// shape as part of its clip and passes it on only when that clip changes: a form shaped after
// it was mapped kept its clear, black corners.
void set_x_shape(GtkWidget* window, const cairo_region_t* region) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;  // shaped again once mapped
  Display* d = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = gdk_x11_window_get_xid(gdk);
  if (!region) {
    XShapeCombineMask(d, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(gdk);
  std::vector<XRectangle> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rects[i] = XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale),
                          static_cast<unsigned short>(r.height * scale)};
  }
  XShapeCombineRectangles(d, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                          ShapeSet, Unsorted);
}

}  // namespace

bool init_gtk(const std::string& wm_class) {
  g_set_prgname("wendro");
  // Mesa keeps the shaders of every GL user in ~/.cache/mesa_shader_cache; ours go into the
  // application's cache folder (the class is the identifier), which Mesa does not make itself.
  // Set before GTK, and with it GL, starts; a user's own choice stands.
  const auto shaders = std::filesystem::path(g_get_user_cache_dir()) / wm_class / "mesa_shader_cache";
  std::error_code ec;
  std::filesystem::create_directories(shaders.parent_path(), ec);
  g_setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), FALSE);
  // Only X11: the shortcuts, key synthesis and taps are X11's.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gdk_set_program_class(wm_class.c_str());  // gtk_init sets its own from the program name
  return true;
}

// ---------------------------------------------------------------- monitors

GdkMonitors::GdkMonitors() { refresh(); }

void GdkMonitors::refresh() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> list;
  std::optional<std::size_t> primary;
  if (display) {
    GdkMonitor* prim = gdk_display_get_primary_monitor(display);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int scale = gdk_monitor_get_scale_factor(m);
      Monitor out;
      const char* model = gdk_monitor_get_model(m);
      out.name = model && *model ? model : fmt::format("Monitor {}", i + 1);
      out.scale_factor = scale;
      out.size = {static_cast<std::uint32_t>(g.width * scale),
                  static_cast<std::uint32_t>(g.height * scale)};
      out.position = {g.x * scale, g.y * scale};
      if (m == prim) primary = list.size();
      list.push_back(std::move(out));
    }
    // X servers without RandR outputs (Xvfb) name no primary monitor: the first one is.
    if (!primary && !list.empty()) primary = 0;
  }
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
  primary_ = primary;
}

std::vector<Monitor> GdkMonitors::all() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> GdkMonitors::primary() const {
  std::lock_guard lock(mutex_);
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

// ---------------------------------------------------------------- windows

struct GtkShell::Impl {
  struct Win {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loading = false;
    guint load_watch = 0;         // reloads a page whose load never got an answer
    int stuck_loads = 0;          // in a row, since its page last got one
    bool cut = false;             // cut to what its page draws while no compositor runs
    bool rounded = false;         // whole, but without a compositor its clear corners cut away
    std::vector<DrawnBox> drawn;  // what its page draws, for the shape without a compositor
  };

  GtkShell& shell;
  GdkMonitors& monitors;
  std::map<std::string, Win, std::less<>> windows;  // main thread only
  WebKitWebView* anchor = nullptr;  // later views share its web process
  WebKitWebContext* web_context = nullptr;  // of every view; made with the first
  bool pages = false;               // the bridge runs: views may load
  int instance_fd = -1;
  guint instance_watch = 0;
  std::filesystem::path instance_path;
  std::atomic<bool> wake_pending{false};
  gulong composited_handler = 0;

  // Addresses for the URL opener, which waits for the browser to take them: on a thread of its
  // own, so the windows go on meanwhile.
  UrlOpener* opener = nullptr;
  std::mutex open_mutex;  // guards to_open and open_stopping
  std::condition_variable open_wake;
  std::deque<std::string> to_open;
  bool open_stopping = false;
  std::thread open_thread;

  Impl(GtkShell& s, GdkMonitors& m) : shell(s), monitors(m) {}
  ~Impl() {
    {
      std::lock_guard lock(open_mutex);
      open_stopping = true;
    }
    open_wake.notify_all();
    if (open_thread.joinable()) open_thread.join();
    if (web_context) g_object_unref(web_context);
  }

  // The pages' storage and WebKit's caches in the application's own folders: by default WebKit
  // keeps them in ~/.local/share/<program> and ~/.cache/<program>. GLib names the user folders by
  // the XDG rules the stores follow.
  WebKitWebContext* context() {
    if (!web_context) {
      const std::string& id = shell.config().identifier;
      const auto data = std::filesystem::path(g_get_user_data_dir()) / id / "webkit";
      const auto cache = std::filesystem::path(g_get_user_cache_dir()) / id / "webkit";
      WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      web_context = webkit_web_context_new_with_website_data_manager(storage);
      g_object_unref(storage);
    }
    return web_context;
  }

  Win* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }

  double scale_of(std::string_view label) {
    auto m = shell.current_monitor(label);
    return m && m->scale_factor > 0 ? m->scale_factor : 1.0;
  }

  void create(const WindowState& st);
  void make_transparent(Win& w, const WindowState& st);
  void add_view(Win& w);
  void load(Win& w);
  void apply_geometry(Win& w);
  void apply_flags(Win& w);
  void apply_input_shape(Win& w);
  void apply_colors(Win& w);
  void apply_shape(Win& w);
  void destroy(std::string_view label);
  struct LoadWatch {
    Impl* self;
    std::string label;
  };
  void watch_load(Win& w);
  static gboolean on_load_stuck(gpointer data);
  Win* find_view(WebKitWebView* view);
  Win* find_widget(GtkWidget* widget);
  void open_in_browser(const std::string& url);
  bool same_origin(const std::string& url) const;

  static void on_shape_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer data);
  static void on_composited_changed(GdkScreen*, gpointer data);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static void on_realize(GtkWidget* widget, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                      gpointer data);
  static void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data);
  static gboolean on_instance(gint fd, GIOCondition, gpointer data);
};

// A window with an alpha channel.
void GtkShell::Impl::make_transparent(Win& w, const WindowState& st) {
  GdkScreen* screen = gtk_widget_get_screen(w.window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, rgba);
  gtk_widget_set_app_paintable(w.window, TRUE);
  // Cut without a compositor: the full-screen window that passes clicks through and stays out
  // of the taskbar (the overlay). A transparent window the user works in (the snippet form) is
  // left whole: its page must keep drawing and taking keys.
  w.cut = !st.decorations && st.skip_taskbar;
  // Its clear pixels would show black without a compositor: the rounded corners of its panel.
  w.rounded = !w.cut;
  if (!composited_handler)
    composited_handler = g_signal_connect(screen, "composited-changed",
                                          G_CALLBACK(on_composited_changed), this);
  if (w.cut && !gdk_screen_is_composited(screen))
    log::info(kTarget,
              "No compositing manager runs: the transparent window {} is cut to what its page "
              "draws",
              st.label);
}

void GtkShell::Impl::add_view(Win& w) {
  // One web process for all windows: a view related to the first shares its process.
  // Pages are drawn in software: drawn in hardware into a window with an alpha channel, frames
  // stayed at the first for many seconds or for good, so the overlay's pill, faded in from
  // nothing, did not show (with a compositor or without), and the snippet form showed late. Set
  // before the view exists: changed on a view whose web process runs, that process ended.
  WebKitSettings* page_settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(page_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  w.view = WEBKIT_WEB_VIEW(anchor ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", page_settings,
                                                 "related-view", anchor, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", page_settings,
                                                 "web-context", context(), nullptr));
  g_object_unref(page_settings);
  if (!anchor) anchor = w.view;
  if (w.cut || w.rounded) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    g_signal_connect(content, "script-message-received::wendroShape",
                     G_CALLBACK(on_shape_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kShapeChannel,
                                                                         kShapeWorld);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kShapeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        kShapeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (w.cut) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    WebKitUserStyleSheet* once = webkit_user_style_sheet_new(
        kOnceStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr,
        nullptr);
    webkit_user_content_manager_add_style_sheet(content, once);
    webkit_user_style_sheet_unref(once);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

void GtkShell::Impl::create(const WindowState& st) {
  if (find(st.label)) return;
  Win& w = windows[st.label];
  w.label = st.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(w.window);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, st.title.c_str());
  gtk_window_set_role(win, st.label.c_str());
  if (st.transparent) make_transparent(w, st);
  if (!st.focus_on_show) {
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_accept_focus(win, FALSE);
  }
  add_view(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // The page is the window's focus widget from the start: the keys the window takes go to it.
  gtk_widget_set_can_focus(GTK_WIDGET(w.view), TRUE);
  gtk_window_set_focus(win, GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w.window, "realize", G_CALLBACK(on_realize), this);
  gtk_widget_show(GTK_WIDGET(w.view));

  apply_flags(w);
  apply_colors(w);
  apply_geometry(w);
  apply_input_shape(w);
  apply_shape(w);  // nothing drawn yet: without a compositor nothing shows before the first paint
  if (pages) load(w);
  if (st.visible) present(w.window, st.focus_on_show);
}

void GtkShell::Impl::load(Win& w) {
  std::string url = shell.window_url(w.label);
  if (url.empty() || w.loading) return;
  w.loading = true;
  webkit_web_view_load_uri(w.view, url.c_str());
  watch_load(w);
}

// Seen on a loaded machine, one start in a few: a view's load started, its sockets to the bridge
// opened, and its request was never sent, so the window stayed blank for good. The bridge answers
// from memory on loopback, so a load without an answer this long is stuck rather than slow, and
// starts again; each wait in a row twice the one before, so a machine that is only slow (a web
// process still starting) gets there too.
namespace {

constexpr guint kLoadAnswerSeconds = 10;

guint load_answer_wait(int stuck_loads) { return kLoadAnswerSeconds << std::min(stuck_loads, 3); }

}  // namespace

void GtkShell::Impl::watch_load(Win& w) {
  if (w.load_watch) g_source_remove(w.load_watch);
  const guint wait = load_answer_wait(w.stuck_loads);
  w.load_watch = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, wait, on_load_stuck, new LoadWatch{this, w.label},
      [](gpointer p) { delete static_cast<LoadWatch*>(p); });
}

gboolean GtkShell::Impl::on_load_stuck(gpointer data) {
  auto* watch = static_cast<LoadWatch*>(data);
  Win* w = watch->self->find(watch->label);
  if (!w) return G_SOURCE_REMOVE;
  w->load_watch = 0;
  log::warn(kTarget, "Window {}: its page had no answer {} s after its load started; loading it again",
            w->label, load_answer_wait(w->stuck_loads));
  ++w->stuck_loads;
  webkit_web_view_stop_loading(w->view);
  w->loading = false;
  watch->self->load(*w);
  return G_SOURCE_REMOVE;
}

void GtkShell::Impl::apply_geometry(Win& w) {
  auto st = shell.window_state(w.label);
  if (!st) return;
  double scale = scale_of(w.label);
  int width = std::max(1, static_cast<int>(std::lround(st->inner_size.width / scale)));
  int height = std::max(1, static_cast<int>(std::lround(st->inner_size.height / scale)));
  GtkWindow* win = GTK_WINDOW(w.window);
  if (st->min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(st->min_inner_size->width / scale));
    hints.min_height = static_cast<int>(std::lround(st->min_inner_size->height / scale));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!st->resizable) {
    // A fixed window takes the size its content asks for; the content asks for exactly this.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  }
  gtk_window_set_default_size(win, width, height);
  gtk_window_resize(win, width, height);
  gtk_window_move(win, static_cast<int>(std::lround(st->position.x / scale)),
                  static_cast<int>(std::lround(st->position.y / scale)));
}

void GtkShell::Impl::apply_flags(Win& w) {
  auto st = shell.window_state(w.label);
  if (!st) return;
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_resizable(win, st->resizable);
  gtk_window_set_decorated(win, st->decorations);
  gtk_window_set_skip_taskbar_hint(win, st->skip_taskbar);
  gtk_window_set_skip_pager_hint(win, st->skip_taskbar);
  // A window above the others (the overlay's high level) is kept above by the window manager.
  gtk_window_set_keep_above(win, st->always_on_top || st->native_level > 0);
  if (st->native_collection_behavior & kJoinAllSpaces)
    gtk_window_stick(win);
  else
    gtk_window_unstick(win);
}

void GtkShell::Impl::apply_input_shape(Win& w) {
  auto st = shell.window_state(w.label);
  if (!st) return;
  if (st->ignore_cursor_events) {
    // An empty input shape: clicks fall through to the windows below.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
}

void GtkShell::Impl::apply_colors(Win& w) {
  auto st = shell.window_state(w.label);
  if (!st) return;
  std::optional<Rgba> c = st->webview_background_color;
  if (!c && st->transparent) c = Rgba{0, 0, 0, 0};
  if (c) {
    GdkRGBA rgba = to_gdk(*c);
    webkit_web_view_set_background_color(w.view, &rgba);
  }
}

void GtkShell::Impl::apply_shape(Win& w) {
  if (!w.cut && !w.rounded) return;
  // With a compositor the window blends over the desktop as it is; without one its clear pixels
  // would hide the desktop, so only what the page draws is left of it. A window the user works in
  // stays whole until its page has drawn.
  bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  if (w.rounded) {
    cairo_region_t* region = composited || w.drawn.empty() ? nullptr : region_of(w.drawn);
    set_x_shape(w.window, region);
    if (region) cairo_region_destroy(region);
  } else if (composited) {
    gtk_widget_shape_combine_region(w.window, nullptr);
  } else {
    cairo_region_t* region = region_of(w.drawn);
    // The page's boxes are the view's; the view sits lower while it is drawn afresh.
    cairo_region_translate(region, 0, gtk_widget_get_margin_top(GTK_WIDGET(w.view)));
    keep_drawing(w.window, region);
    gtk_widget_shape_combine_region(w.window, region);
    cairo_region_destroy(region);
  }
}

GtkShell::Impl::Win* GtkShell::Impl::find_view(WebKitWebView* view) {
  for (auto& [label, w] : windows)
    if (w.view == view) return &w;
  return nullptr;
}

GtkShell::Impl::Win* GtkShell::Impl::find_widget(GtkWidget* widget) {
  for (auto& [label, w] : windows)
    if (w.window == widget) return &w;
  return nullptr;
}

void GtkShell::Impl::on_shape_message(WebKitUserContentManager* content,
                                      WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  for (auto& [label, w] : self->windows)
    if (webkit_web_view_get_user_content_manager(w.view) == content) {
      bool was_drawing = !w.drawn.empty();
      w.drawn = parse_boxes(text);
      self->apply_shape(w);
      if (w.cut && (was_drawing || !w.drawn.empty())) draw_afresh(w.view);
    }
  g_free(text);
}

void GtkShell::Impl::on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  log::info(kTarget, "{}", gdk_screen_is_composited(screen)
                               ? "A compositing manager started: transparent windows blend"
                               : "The compositing manager ended: transparent windows are cut to "
                                 "what their pages draw");
  const bool composited = gdk_screen_is_composited(screen);
  for (auto& [label, w] : self->windows) {
    self->apply_shape(w);
    // What the cut hid would show to the compositor.
    if (w.cut)
      draw_afresh(w.view, fmt::format("Window {} drawn afresh {} the compositing manager", label,
                                      composited ? "for" : "without"));
  }
}

void GtkShell::Impl::on_realize(GtkWidget* widget, gpointer data) {
  gdk_window_add_filter(gtk_widget_get_window(widget), on_x_event, data);
}

GdkFilterReturn GtkShell::Impl::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto* ev = static_cast<XEvent*>(xevent);
  // A window cut to nothing is "fully obscured" to the X server, and a web view in a window that
  // is would stop drawing its page: then it could never draw the first thing that ends the cut.
  // A transparent window is always kept drawing.
  if (ev->type == VisibilityNotify && ev->xvisibility.state == VisibilityFullyObscured) {
    for (auto& [label, w] : self->windows) {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (w.cut && gdk && gdk_x11_window_get_xid(gdk) == ev->xany.window)
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
  if (ev->type != ReparentNotify && ev->type != MapNotify) return GDK_FILTER_CONTINUE;
  // A window manager that takes the window (at its start, a restart or a re-map) frames it and
  // gives the frame the client's shapes as it finds them then, or a full one; set anew, the shapes
  // reach it as a change it follows.
  for (auto& [label, w] : self->windows) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk && gdk_x11_window_get_xid(gdk) == ev->xany.window) {
      self->apply_input_shape(w);
      self->apply_shape(w);
    }
  }
  return GDK_FILTER_CONTINUE;
}

bool GtkShell::Impl::same_origin(const std::string& url) const {
  std::string origin = shell.origin();
  return url.size() >= origin.size() && url.compare(0, origin.size(), origin) == 0 &&
         (url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
          url[origin.size()] == '#');
}

void GtkShell::Impl::open_in_browser(const std::string& url) {
  if (!opener) {
    log::warn(kTarget, "No browser to open {} in", url);
    return;
  }
  if (Status ok = check_web_url(url); !ok) {
    log::warn(kTarget, "Not opened: {}", ok.error());
    return;
  }
  std::lock_guard lock(open_mutex);
  to_open.push_back(url);
  if (!open_thread.joinable())
    open_thread = std::thread([this] {
      std::unique_lock lock(open_mutex);
      for (;;) {
        open_wake.wait(lock, [&] { return open_stopping || !to_open.empty(); });
        if (open_stopping) return;
        std::string next = std::move(to_open.front());
        to_open.pop_front();
        lock.unlock();
        Status opened = opener->open(next);
        if (opened)
          log::info(kTarget, "Opened {} in the browser", next);
        else
          log::warn(kTarget, "Cannot open {} in the browser: {}", next, opened.error());
        lock.lock();
      }
    });
  open_wake.notify_all();
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<Impl*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  // The page's own navigation in its own window goes on; a new window or another origin is the
  // browser's, and the window stays on its page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (self->same_origin(url) || url == "about:blank"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  Win* w = self->find_view(view);
  log::info(kTarget, "Window {} navigates away to {}: opening it in the browser",
            w ? w->label : std::string("?"), url);
  self->open_in_browser(url);
  return TRUE;
}

void GtkShell::Impl::destroy(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  Win w = it->second;
  if (w.load_watch) g_source_remove(w.load_watch);
  windows.erase(it);
  if (anchor == w.view) anchor = windows.empty() ? nullptr : windows.begin()->second.view;
  gtk_widget_destroy(w.window);
  g_object_unref(w.window);
}

gboolean GtkShell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  Win* w = self->find_widget(widget);
  if (!w) return TRUE;
  auto st = self->shell.window_state(w->label);
  // A window without a frame or a taskbar entry (the overlay) is not the user's to close: a
  // close request from the window manager or a taskbar would end what it shows until a restart.
  if (st && !st->decorations && st->skip_taskbar) {
    log::info(kTarget, "Close request for window {} ignored", w->label);
    return TRUE;
  }
  // The application decides: the settings window only hides.
  (void)self->shell.request_close(w->label);
  return TRUE;
}

void GtkShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The bridge answered: what follows is the page's own.
    if (Win* w = self->find_view(view)) {
      if (w->load_watch) g_source_remove(w->load_watch);
      w->load_watch = 0;
      w->stuck_loads = 0;
    }
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  for (auto& [label, w] : self->windows)
    if (w.view == view) log::info(kTarget, "Window {} loaded its page", label);
}

gboolean GtkShell::Impl::on_web_process_gone(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<Impl*>(data);
  for (auto& [label, w] : self->windows)
    if (w.view == view) {
      log::warn(kTarget, "The web process of window {} ended ({}); loading its page again",
                label, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
      w.loading = false;
      self->load(w);
    }
  return FALSE;
}

void GtkShell::Impl::on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
  static_cast<Impl*>(data)->monitors.refresh();
}

gboolean GtkShell::Impl::on_instance(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  char buf[16] = {};
  // A second start writes one short line and closes at once.
  timeval tv{1, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ssize_t n = ::read(client, buf, sizeof buf - 1);
  ::close(client);
  if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("reopen")) {
    log::info(kTarget, "Started again from the desktop: re-opening");
    self->shell.reopen();
  }
  return G_SOURCE_CONTINUE;
}

// ---------------------------------------------------------------- the shell

GtkShell::GtkShell(ShellConfig config, GdkMonitors& monitors, const AssetTable& pages)
    : BridgeShell(std::move(config), monitors, pages), gtk_(std::make_unique<Impl>(*this, monitors)) {
  // The configuration's icon for every window that sets none of its own.
  if (const auto& icon = this->config().window_icon_rgba; icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  GdkDisplay* display = gdk_display_get_default();
  g_signal_connect(display, "monitor-added", G_CALLBACK(Impl::on_monitors_changed), gtk_.get());
  g_signal_connect(display, "monitor-removed", G_CALLBACK(Impl::on_monitors_changed), gtk_.get());
  Impl* impl = gtk_.get();
  MainLoop& main = loop();
  main.set_driver({
      // From any thread: one idle callback at a time drains the queue on GTK's loop.
      [impl, &main] {
        if (impl->wake_pending.exchange(true)) return;
        // An idle source, never a direct call: work posted from the main thread runs later.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              auto* pair = static_cast<std::pair<Impl*, MainLoop*>*>(data);
              pair->first->wake_pending.store(false);
              pair->second->run_queued();
              return G_SOURCE_REMOVE;
            },
            new std::pair<Impl*, MainLoop*>(impl, &main),
            [](gpointer data) { delete static_cast<std::pair<Impl*, MainLoop*>*>(data); });
      },
      [] { gtk_main(); },
      [] { gtk_main_quit(); },
  });
}

GtkShell::~GtkShell() {
  if (gtk_->composited_handler)
    g_signal_handler_disconnect(gdk_screen_get_default(), gtk_->composited_handler);
  if (gtk_->instance_watch) g_source_remove(gtk_->instance_watch);
  if (gtk_->instance_fd >= 0) {
    ::close(gtk_->instance_fd);
    std::error_code ec;
    std::filesystem::remove(gtk_->instance_path, ec);
  }
  std::vector<std::string> labels;
  for (auto& [label, w] : gtk_->windows) labels.push_back(label);
  for (auto& l : labels) gtk_->destroy(l);
}

bool GtkShell::claim_instance() {
  auto path = instance_socket_path(config().identifier);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return true;  // no room: run without one
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::write(fd, "reopen\n", 7);
    ::close(fd);
    return false;
  }
  // Nobody answers: a socket left by an instance that ended is replaced.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    log::warn(kTarget, "Cannot listen on {}: a second start will run a second instance",
              path.string());
    ::close(fd);
    return true;
  }
  gtk_->instance_fd = fd;
  gtk_->instance_path = path;
  gtk_->instance_watch = g_unix_fd_add(fd, G_IO_IN, Impl::on_instance, gtk_.get());
  return true;
}

void GtkShell::set_url_opener(UrlOpener* opener) {
  on_main([this, opener] { gtk_->opener = opener; });
}

void GtkShell::on_main(std::function<void()> fn) {
  if (is_main_thread())
    fn();
  else
    post(std::move(fn));
}

void GtkShell::load_pages() {
  on_main([this] {
    gtk_->pages = true;
    for (auto& [label, w] : gtk_->windows) gtk_->load(w);
  });
}

void GtkShell::window_created(const WindowState& state) {
  BridgeShell::window_created(state);
  on_main([this, label = state.label] {
    if (auto st = window_state(label)) gtk_->create(*st);
  });
}

void GtkShell::window_destroyed(std::string_view label) {
  BridgeShell::window_destroyed(label);
  on_main([this, label = std::string(label)] { gtk_->destroy(label); });
}

Status GtkShell::show(std::string_view label) {
  Status s = BridgeShell::show(label);
  if (s)
    on_main([this, label = std::string(label)] {
      if (auto* w = gtk_->find(label)) {
        gtk_->apply_geometry(*w);
        auto st = window_state(label);
        present(w->window, st && st->focus_on_show);
        gtk_->apply_flags(*w);  // some hints only reach the window manager once mapped
      }
    });
  return s;
}

Status GtkShell::hide(std::string_view label) {
  Status s = BridgeShell::hide(label);
  if (s)
    on_main([this, label = std::string(label)] {
      if (auto* w = gtk_->find(label)) gtk_widget_hide(w->window);
    });
  return s;
}

Status GtkShell::set_focus(std::string_view label) {
  Status s = BridgeShell::set_focus(label);
  if (s)
    on_main([this, label = std::string(label)] {
      if (auto* w = gtk_->find(label)) {
        // Asked for explicitly: also a window that does not take the focus when shown.
        gtk_window_set_accept_focus(GTK_WINDOW(w->window), TRUE);
        if (gtk_widget_get_visible(w->window)) present(w->window, true);
      }
    });
  return s;
}

#define WENDRO_GTK_GEOMETRY(call)                                    \
  Status s = call;                                                   \
  if (s)                                                             \
    on_main([this, label = std::string(label)] {                     \
      if (auto* w = gtk_->find(label)) gtk_->apply_geometry(*w);     \
    });                                                              \
  return s

Status GtkShell::center(std::string_view label) { WENDRO_GTK_GEOMETRY(BridgeShell::center(label)); }
Status GtkShell::set_size(std::string_view label, PhysicalSize size) {
  WENDRO_GTK_GEOMETRY(BridgeShell::set_size(label, size));
}
Status GtkShell::set_position(std::string_view label, PhysicalPosition position) {
  WENDRO_GTK_GEOMETRY(BridgeShell::set_position(label, position));
}
#undef WENDRO_GTK_GEOMETRY

Status GtkShell::set_background_color(std::string_view label, Rgba color) {
  return BridgeShell::set_background_color(label, color);
}

Status GtkShell::set_webview_background_color(std::string_view label, Rgba color) {
  Status s = BridgeShell::set_webview_background_color(label, color);
  if (s)
    on_main([this, label = std::string(label)] {
      if (auto* w = gtk_->find(label)) gtk_->apply_colors(*w);
    });
  return s;
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  Status s = BridgeShell::set_ignore_cursor_events(label, ignore);
  if (s)
    on_main([this, label = std::string(label), ignore] {
      if (auto* w = gtk_->find(label)) {
        gtk_->apply_input_shape(*w);
        auto st = window_state(label);
        // Back to click-through: the window stops taking the focus it was given for the picker.
        if (ignore && st && !st->focus_on_show)
          gtk_window_set_accept_focus(GTK_WINDOW(w->window), FALSE);
      }
    });
  return s;
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  Status s = BridgeShell::set_always_on_top(label, on_top);
  if (s)
    on_main([this, label = std::string(label)] {
      if (auto* w = gtk_->find(label)) gtk_->apply_flags(*w);
    });
  return s;
}

bool GtkShell::with_native_window(std::string_view label,
                                  const std::function<void(NativeWindow&)>& fn) {
  bool ok = BridgeShell::with_native_window(label, fn);
  if (ok)
    on_main([this, label = std::string(label)] {
      if (auto* w = gtk_->find(label)) gtk_->apply_flags(*w);
    });
  return ok;
}

}  // namespace wendro::platform
