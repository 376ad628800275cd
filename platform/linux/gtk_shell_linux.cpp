#include "platform/linux/gtk_shell_linux.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"

namespace wendro::platform {
namespace {

constexpr const char* kTarget = "wendro_platform::gtk";
// Can join all spaces: the window shows on every workspace.
constexpr std::uint64_t kJoinAllSpaces = 1;

GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

std::filesystem::path instance_socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / (identifier + ".instance");
  return std::filesystem::path("/tmp") / fmt::format("{}-{}.instance", identifier, getuid());
}

}  // namespace

bool init_gtk(const std::string& wm_class) {
  g_set_prgname("wendro");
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
  };

  GtkShell& shell;
  GdkMonitors& monitors;
  std::map<std::string, Win, std::less<>> windows;  // main thread only
  WebKitWebView* anchor = nullptr;  // later views share its web process
  bool pages = false;               // the bridge runs: views may load
  int instance_fd = -1;
  guint instance_watch = 0;
  std::filesystem::path instance_path;
  std::atomic<bool> wake_pending{false};

  Impl(GtkShell& s, GdkMonitors& m) : shell(s), monitors(m) {}

  Win* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }

  double scale_of(std::string_view label) {
    auto m = shell.current_monitor(label);
    return m && m->scale_factor > 0 ? m->scale_factor : 1.0;
  }

  void create(const WindowState& st);
  void load(Win& w);
  void apply_geometry(Win& w);
  void apply_flags(Win& w);
  void apply_input_shape(Win& w);
  void apply_colors(Win& w);
  void destroy(std::string_view label);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                      gpointer data);
  static void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data);
  static gboolean on_instance(gint fd, GIOCondition, gpointer data);
};

void GtkShell::Impl::create(const WindowState& st) {
  if (find(st.label)) return;
  Win& w = windows[st.label];
  w.label = st.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(w.window);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, st.title.c_str());
  gtk_window_set_role(win, st.label.c_str());
  if (st.transparent) {
    // A window with an alpha channel; without a compositor it shows black where the page is clear.
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
    if (!gdk_screen_is_composited(screen))
      log::warn(kTarget,
                "No compositing manager runs: the transparent window {} cannot show what lies "
                "beneath it",
                st.label);
  }
  if (!st.focus_on_show) {
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_accept_focus(win, FALSE);
  }

  // One web process for all windows: a view related to the first shares its process.
  w.view = WEBKIT_WEB_VIEW(anchor ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", anchor, nullptr)
                                  : webkit_web_view_new());
  if (!anchor) anchor = w.view;
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
  gtk_widget_show(GTK_WIDGET(w.view));

  apply_flags(w);
  apply_colors(w);
  apply_geometry(w);
  apply_input_shape(w);
  if (pages) load(w);
  if (st.visible) gtk_widget_show(w.window);
}

void GtkShell::Impl::load(Win& w) {
  std::string url = shell.window_url(w.label);
  if (url.empty() || w.loading) return;
  w.loading = true;
  webkit_web_view_load_uri(w.view, url.c_str());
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

void GtkShell::Impl::destroy(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  Win w = it->second;
  windows.erase(it);
  if (anchor == w.view) anchor = windows.empty() ? nullptr : windows.begin()->second.view;
  gtk_widget_destroy(w.window);
  g_object_unref(w.window);
}

gboolean GtkShell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  for (auto& [label, w] : self->windows)
    if (w.window == widget) {
      // The application decides: the settings window only hides.
      (void)self->shell.request_close(label);
      break;
    }
  return TRUE;
}

void GtkShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<Impl*>(data);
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

GtkShell::GtkShell(ShellConfig config, GdkMonitors& monitors)
    : BridgeShell(std::move(config), monitors), gtk_(std::make_unique<Impl>(*this, monitors)) {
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
        gtk_widget_show(w->window);
        auto st = window_state(label);
        if (st && st->focus_on_show) gtk_window_present(GTK_WINDOW(w->window));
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
        if (gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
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
