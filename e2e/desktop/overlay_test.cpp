// The program's windows on a desktop as users have them, against real applications: the overlay
// with and without a compositing manager (screenshots under e2e-artifacts), through a restart of
// the window manager and a close request, the snippet form taking the keys typed at once, and a
// link of the settings page leaving for the browser.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/desktop/x_session.h"
// X11's macros last, after every header of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "e2e/desktop/test_window.h"

namespace wendro::desktop_testing {
namespace {

XSession& session() { return *suite_session(); }

// The limit of every wait for what the program or the desktop promises: only a hang reaches it, a
// slow machine does not.
constexpr auto kHang = 60s;

fs::path artifacts() {
  fs::path dir = fs::path(WENDRO_BINARY_DIR) / "e2e-artifacts";
  fs::create_directories(dir);
  return dir;
}

// The program in a home of its own on the session's display.
class Wendro {
 public:
  explicit Wendro(std::string name) : home_(std::move(name)) {
    fs::create_directories(this->home() / "run");
    fs::permissions(this->home() / "run", fs::perms::owner_all);
    fs::create_directories(data());
    std::ofstream(data() / "settings.json")
        << R"({"activeModelId":"parakeet-tdt-0.6b-v3","language":"en","hotkeyMode":"hold",)"
        << R"("hotkey":"Ctrl+Alt+Space","enhancementMode":"off","enhancementPrompt":"",)"
        << R"("autoStart":false,"theme":"system","idleUnloadSecs":0,"onboardingComplete":true})";
    // A steady picture: no blinking text cursor in the pages.
    fs::create_directories(home() / "config" / "gtk-3.0");
    std::ofstream(home() / "config" / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-cursor-blink=false\n";
    fs::path model = data() / "models" / "parakeet" / "tdt-0.6b-v3";
    fs::create_directories(model);
    fs::copy(fs::path(WENDRO_FIXTURES_DIR) / "parakeet" / "tdt", model,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  ~Wendro() { child_.stop(); }

  fs::path home() const { return session().dir() / home_; }
  fs::path data() const { return home() / "data" / "com.wendro.app"; }

  void write_snippets(const std::string& json) { std::ofstream(data() / "snippets.json") << json; }

  // `path_first` goes before the session's PATH (programs that stand in for system ones).
  bool start(Child& child, const fs::path& path_first = {}) {
    auto env = session().program_env(home_);
    if (!path_first.empty()) {
      const char* path = std::getenv("PATH");
      env["PATH"] = path_first.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    return child.start(XSession::program_command(), home() / "stdout.log", env);
  }
  bool start(const fs::path& path_first = {}) { return start(child_, path_first); }
  Child& child() { return child_; }

  std::string output() const { return read_file(home() / "stdout.log"); }
  bool wait_output(const std::string& line, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return output().find(line) != std::string::npos; }, timeout);
  }
  // Started, its shortcut held and its overlay page running.
  bool wait_ready() const {
    return wait_output("Shortcut registered: true", kHang) &&
           wait_output("Page of window overlay connected", kHang);
  }

 private:
  std::string home_;
  Child child_;
};

// The screen as the user sees it, and what the X server and the window manager say of windows.
struct Screen {
  Display* d = XOpenDisplay(nullptr);
  ~Screen() { XCloseDisplay(d); }

  struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const {
      return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
  };
  struct Box {
    int x0, y0, x1, y1;  // x1 and y1 outside
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  };

  Shot shot() {
    XWindowAttributes a{};
    XGetWindowAttributes(d, DefaultRootWindow(d), &a);
    Shot s{a.width, a.height, {}};
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return {};
    s.rgb.resize(static_cast<std::size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        auto* o = &s.rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
        o[0] = (p >> 16) & 0xff;
        o[1] = (p >> 8) & 0xff;
        o[2] = p & 0xff;
      }
    XDestroyImage(img);
    return s;
  }
  // Pixels that differ between two shots, inside `box` or outside it.
  static long differing(const Shot& a, const Shot& b, Box box, bool inside) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return -1;
    long n = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        if (box.contains(x, y) == inside && std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++n;
    return n;
  }
  static bool save(const Shot& s, const fs::path& png) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(s.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, s.width,
                                             s.height, s.width * 3, nullptr, nullptr);
    bool ok = gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok;
  }
  // The picture once it stayed the same for `quiet`: the applications finished drawing.
  Shot settled(std::chrono::milliseconds quiet = 100ms) {
    Shot last = shot();
    auto since = std::chrono::steady_clock::now();
    wait_until([&] {
      Shot now = shot();
      if (now.rgb != last.rgb) {
        last = std::move(now);
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since >= quiet;
    }, 10s);
    return last;
  }

  // The first window whose title contains `part` (is `part`, when `exact`).
  Window find(const std::string& part, Window from = 0, bool exact = false) {
    return find_window(d, from ? from : DefaultRootWindow(d), [&](Window w) {
      const std::string title = window_title(d, w);
      return exact ? title == part : !title.empty() && title.find(part) != std::string::npos;
    });
  }
  Window wait_viewable(const std::string& part, std::chrono::milliseconds timeout = kHang,
                       bool exact = false) {
    Window w = 0;
    wait_until([&] {
      w = find(part, 0, exact);
      XWindowAttributes a{};
      return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }, timeout);
    return w;
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }
  Window parent(Window w) {
    Window root, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) XFree(kids);
    return parent;
  }
  Window focused() {
    Window w = 0;
    int revert;
    XGetInputFocus(d, &w, &revert);
    return w;
  }
  // The window or one of its ancestors holds the keyboard focus.
  bool has_focus(Window w) {
    for (Window f = focused(); f && f != DefaultRootWindow(d); f = parent(f))
      if (f == w) return true;
    return false;
  }
  // A press and release of `button` at a point of the screen, as the user's mouse makes them.
  void click(int x, int y, unsigned int button) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, button, 1, CurrentTime);
    XTestFakeButtonEvent(d, button, 0, CurrentTime);
    XSync(d, 0);
  }
};

// Pixels of the recording dot's red in a box.
long red_pixels(const Screen::Shot& s, Screen::Box box) {
  long n = 0;
  for (int y = box.y0; y < box.y1 && y < s.height; ++y)
    for (int x = box.x0; x < box.x1 && x < s.width; ++x) {
      const auto* p = s.at(x, y);
      if (p[0] > 200 && p[1] < 110 && p[2] < 110) ++n;
    }
  return n;
}

// Pixels of a colour in a box.
template <class Pick>
long pixels(const Screen::Shot& s, Screen::Box box, Pick pick) {
  long n = 0;
  for (int y = box.y0; y < box.y1 && y < s.height; ++y)
    for (int x = box.x0; x < box.x1 && x < s.width; ++x)
      if (pick(s.at(x, y))) ++n;
  return n;
}
// The pill's dark body (over white the application's lines are black, with gaps of white).
long dark_pixels(const Screen::Shot& s, Screen::Box box) {
  return pixels(s, box, [](const std::uint8_t* p) {
    return p[0] < 150 && p[1] < 150 && p[2] < 150 && (p[0] | p[1] | p[2]) != 0;
  });
}
// Grey text on it: neither the application's white nor its black.
long pale_pixels(const Screen::Shot& s, Screen::Box box) {
  return pixels(s, box, [](const std::uint8_t* p) {
    return p[0] > 110 && p[0] < 230 && std::abs(p[0] - p[1]) < 12 && std::abs(p[1] - p[2]) < 12;
  });
}

// Where the pill shows on the 1280x800 screen (bottom centre, 480 wide), with room for its shadow,
// for live text above it, and for where it slides in from.
constexpr Screen::Box kPillBox{340, 520, 1140, 790};

// A real application started in the session with a home of its own; its window found by title.
class App {
 public:
  App(const std::string& name, std::vector<std::string> argv) : home_(session().dir() / name) {
    fs::create_directories(home_ / "config" / "gtk-3.0");
    // A steady picture: no blinking text cursor.
    std::ofstream(home_ / "config" / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n";
    started_ = child_.start(argv, home_ / "app.log", session().env(name));
  }
  bool started() const { return started_; }
  fs::path log() const { return home_ / "app.log"; }
  Child& child() { return child_; }

 private:
  fs::path home_;
  Child child_;
  bool started_ = false;
};

std::string fmt_button(int button) { return "button " + std::to_string(button) + ","; }

bool run(const std::vector<std::string>& argv, const std::string& log_name) {
  Child c;
  c.start(argv, session().dir() / (log_name + ".log"), session().env());
  return c.wait(kHang) == 0;
}

// Held while the test looks: the dictation shortcut, Ctrl+Alt+Space.
class HeldShortcut {
 public:
  explicit HeldShortcut(Keyboard& kb) : kb_(kb) {
    kb_.down(XK_Control_L);
    kb_.down(XK_Alt_L);
    kb_.down(XK_space);
  }
  ~HeldShortcut() {
    kb_.up(XK_space);
    kb_.up(XK_Alt_L);
    kb_.up(XK_Control_L);
  }

 private:
  Keyboard& kb_;
};

// ---------------------------------------------------------------- the overlay's picture

// Without a compositing manager the overlay cannot blend: outside what its page draws, the user
// sees the desktop exactly as without the program, and the program follows a compositor that
// starts and stops while it runs.
TEST(Overlay, ShowsTheApplicationBeneathWithAndWithoutACompositor) {
  REQUIRE_DESKTOP();
  Screen screen;
  fs::path notes = session().dir() / "beneath.txt";
  {
    std::ofstream out(notes);
    for (int i = 1; i <= 40; ++i)
      out << "Line " << i << " of the notes beneath the overlay, typed before dictating.\n";
  }
  App editor("mousepad-beneath", {"mousepad", notes.string()});
  ASSERT_TRUE(editor.started());
  ASSERT_NE(screen.wait_viewable("beneath.txt"), 0u) << read_file(editor.log());
  ASSERT_TRUE(run({"wmctrl", "-r", "beneath.txt", "-b", "add,maximized_vert,maximized_horz"}, "wmctrl-max"));
  // The dictation's text, if any, goes to a window that draws none.
  TestWindow target("Dictation target");
  ASSERT_TRUE(target.focus());
  Screen::Shot before = screen.settled();

  // A compositor runs when the program starts.
  Child compositor;
  ASSERT_TRUE(compositor.start({"xcompmgr"}, session().dir() / "xcompmgr.log", session().env()));
  Wendro wendro("overlay-picture");
  ASSERT_TRUE(wendro.start());
  ASSERT_TRUE(wendro.wait_ready()) << wendro.output();
  Window overlay = screen.wait_viewable("Wendro Overlay");
  ASSERT_NE(overlay, 0u);
  ASSERT_TRUE(target.focus());
  // Idle without a compositor the overlay keeps one pixel in the bottom-right corner (see the
  // shell), else nothing.
  const Screen::Box corner{1279, 799, 1280, 800};
  auto same_as_before = [&] { return Screen::differing(screen.shot(), before, corner, false) == 0; };
  EXPECT_TRUE(wait_until(same_as_before, kHang)) << "the idle overlay hides the desktop";

  Keyboard kb;
  std::size_t recordings = 0;
  auto recording_started = [&] {
    std::string out = wendro.output();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = out.find("Recording started via hotkey", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  // Recording: the pill and nothing else over the application.
  auto record = [&](const char* png, bool composited) {
    HeldShortcut held(kb);
    ASSERT_TRUE(wait_until([&] { return recording_started() > recordings; }, kHang)) << wendro.output();
    recordings = recording_started();
    // The pill grows in; the picture once it settled (or after a while, when nothing shows).
    wait_until([&] { return red_pixels(screen.shot(), kPillBox) > 20; }, kHang);
    Screen::Shot with = screen.settled(300ms);
    EXPECT_TRUE(Screen::save(with, artifacts() / png));
    EXPECT_EQ(Screen::differing(with, before, kPillBox, false), 0);
    // The pill itself is drawn (in the cut, without a compositor): its recording dot, and its
    // pale "Listening" over its dark body where the application showed its own text.
    EXPECT_GT(red_pixels(with, kPillBox), 20) << "no pill drawn " << (composited ? "with" : "without")
                                              << " a compositor";
    EXPECT_GT(pale_pixels(with, kPillBox), 20);
    EXPECT_GT(dark_pixels(with, kPillBox), 5000) << "the pill's place shows the application";
  };
  record("overlay-compositor.png", true);
  EXPECT_TRUE(wait_until(same_as_before, kHang));

  // The compositor ends while the program runs: the overlay is cut to what its page draws. The
  // waits below follow the program's own lines; their limits only guard against a hang.
  compositor.stop();
  ASSERT_TRUE(wendro.wait_output("Window overlay drawn afresh without the compositing manager", kHang))
      << wendro.output();
  EXPECT_TRUE(wait_until(same_as_before, kHang)) << "the overlay went black";
  record("overlay-no-compositor.png", false);
  EXPECT_TRUE(wait_until(same_as_before, kHang)) << "the pill's place stays covered";

  // And one that starts later is followed too: the overlay blends again, drawn afresh, and shows
  // nothing of the frames it drew while cut.
  Child again;
  ASSERT_TRUE(again.start({"xcompmgr"}, session().dir() / "xcompmgr-again.log", session().env()));
  ASSERT_TRUE(wendro.wait_output("Window overlay drawn afresh for the compositing manager", kHang))
      << wendro.output();
  EXPECT_TRUE(wait_until(same_as_before, kHang)) << "a frame of before shows";
}

// ---------------------------------------------------------------- the page's frames

// The colours of a shot inside a box, by how often each occurs.
std::map<std::uint32_t, long> colours(const Screen::Shot& s, Screen::Box box) {
  std::map<std::uint32_t, long> n;
  for (int y = box.y0; y < box.y1 && y < s.height; ++y)
    for (int x = box.x0; x < box.x1 && x < s.width; ++x) {
      const auto* p = s.at(x, y);
      ++n[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]];
    }
  return n;
}

std::string fmt_colour(std::uint32_t c, long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, " #%06x x %ld", c, n);
  return buf;
}

// The rows of the box in which the pill's dark body spans most of its 480 px.
int pill_height(const Screen::Shot& s) {
  int rows = 0;
  for (int y = kPillBox.y0; y < kPillBox.y1; ++y)
    if (dark_pixels(s, {kPillBox.x0, y, kPillBox.x1, y + 1}) > 300) ++rows;
  return rows;
}

// Each frame shows only what the page draws now: when the pill grows from "Listening" to the live
// text over a blank page, its translucent body is one colour wherever it shows no text, with and
// without a compositor. A frame left under the new one would be a second body colour where the
// smaller pill was drawn (the body blended twice), and its "Listening" showing through.
TEST(Overlay, APillThatGrowsShowsNoEarlierFrame) {
  REQUIRE_DESKTOP();
  Screen screen;
  TestWindow blank("Blank page beneath");
  ASSERT_NE(screen.wait_viewable("Blank page beneath"), 0u);
  ASSERT_TRUE(run({"wmctrl", "-r", "Blank page beneath", "-b", "add,maximized_vert,maximized_horz"},
                  "wmctrl-blank"));
  ASSERT_TRUE(blank.focus());
  std::vector<std::int16_t> tone;
  for (int i = 0; i < 16000 * 8; ++i)
    tone.push_back(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 220 / 16000)));
  Keyboard kb;
  for (bool composited : {true, false}) {
    SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
    Child compositor;
    if (composited) {
      ASSERT_TRUE(compositor.start({"xcompmgr"}, session().dir() / "xcompmgr-frames.log", session().env()));
      Atom cm = XInternAtom(screen.d, "_NET_WM_CM_S0", 0);
      ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(screen.d, cm) != 0; }, kHang));
    }
    Wendro wendro(composited ? "frames-composited" : "frames-cut");
    ASSERT_TRUE(wendro.start());
    ASSERT_TRUE(wendro.wait_ready()) << wendro.output();
    ASSERT_TRUE(blank.focus());
    session().feed(tone);
    Screen::Shot grown;
    {
      HeldShortcut held(kb);
      ASSERT_TRUE(wendro.wait_output("Recording started via hotkey", kHang)) << wendro.output();
      // "Listening" first, then the live text below it.
      EXPECT_TRUE(wait_until([&] { return pill_height(screen.shot()) >= 30; }, kHang));
      EXPECT_TRUE(wait_until([&] { return pill_height(screen.shot()) >= 60; }, kHang)) << wendro.output();
      // Silence: the live text stops changing, and the last frame is the one to look at.
      session().stop_feeding();
      grown = screen.settled(1000ms);
    }
    EXPECT_TRUE(Screen::save(grown, artifacts() / (composited ? "pill-grown-compositor.png"
                                                               : "pill-grown-no-compositor.png")));
    // The body drawn once: #141418 at 62% (overlay.css) over the white page, or, cut without a
    // compositor, the window's own premultiplied pixel.
    const int want[3] = {composited ? 109 : 12, composited ? 109 : 12, composited ? 112 : 15};
    auto near = [](std::uint32_t c, const int (&to)[3], int by) {
      return std::abs(int(c >> 16) - to[0]) <= by && std::abs(int((c >> 8) & 0xff) - to[1]) <= by &&
             std::abs(int(c & 0xff) - to[2]) <= by;
    };
    // Blended again and again over itself, the body goes from that towards the opaque #141418:
    // a flat colour in between is a body drawn over an earlier frame's.
    const int opaque = 20, low = std::min(want[0], opaque) + 2, high = std::max(want[0], opaque);
    long body = 0, again = 0;
    std::string seen;
    for (auto [c, k] : colours(grown, kPillBox)) {
      const int r = int(c >> 16), g = int((c >> 8) & 0xff), b = int(c & 0xff);
      if (near(c, want, 2)) body += k;
      // Over white the text's edges are lighter than the body, never in between; cut, they are,
      // so only a flat colour there counts.
      else if ((composited || k > 300) && r >= low && r <= high && std::abs(r - g) <= 2 &&
               std::abs(b - r) <= 6)
        again += k, seen += k > 50 ? fmt_colour(c, k) : "";
    }
    EXPECT_GT(body, 10000) << "the pill's body is not drawn once:" << seen;
    EXPECT_LT(again, 400) << "earlier frames show through:" << seen;
    if (composited) {
      compositor.stop();
      ASSERT_TRUE(wendro.wait_output("The compositing manager ended", kHang)) << wendro.output();
    }
  }
}

// ---------------------------------------------------------------- the window manager

// The window manager the later tests find: once replaced, the replacement stays to the end.
Child& replacement_window_manager() {
  static Child wm;
  return wm;
}

// The user's clicks and wheel go through the overlay to the application beneath it, also after
// the window manager restarted and framed the overlay anew; a close request from the window
// manager leaves the overlay in place and the pill still comes.
TEST(Overlay, StaysClickThroughAcrossAWindowManagerRestartAndIgnoresCloseRequests) {
  REQUIRE_DESKTOP();
  Screen screen;
  Wendro wendro("overlay-window-manager");
  ASSERT_TRUE(wendro.start());
  ASSERT_TRUE(wendro.wait_ready()) << wendro.output();
  Window overlay = screen.wait_viewable("Wendro Overlay");
  ASSERT_NE(overlay, 0u);

  // xev reports every press and wheel step that reaches its window.
  App events("xev-beneath", {"stdbuf", "-oL", "xev", "-geometry", "400x300+440+250", "-event",
                             "button"});
  ASSERT_TRUE(events.started());
  Window xev = screen.wait_viewable("Event Tester");
  ASSERT_NE(xev, 0u);
  auto presses = [&](const std::string& log, int button) {
    std::size_t n = 0, at = 0;
    std::string want = "ButtonPress event";
    while ((at = log.find(want, at)) != std::string::npos) {
      std::size_t end = log.find("same_screen", at);
      if (log.substr(at, end - at).find(fmt_button(button)) != std::string::npos) ++n;
      at += want.size();
    }
    return n;
  };
  // A click and a wheel step over xev, seen by xev; tried again while the window manager is
  // still taking the windows over.
  auto reaches_xev = [&] {
    return wait_until([&] {
      std::size_t clicks = presses(read_file(events.log()), 1);
      std::size_t wheels = presses(read_file(events.log()), 4);
      screen.click(640, 400, 1);
      screen.click(640, 400, 4);
      return wait_until([&] {
        std::string log = read_file(events.log());
        return presses(log, 1) > clicks && presses(log, 4) > wheels;
      }, 1s);
    }, kHang);
  };
  ASSERT_TRUE(reaches_xev()) << read_file(events.log());

  Window frame = screen.parent(overlay);
  Child& wm = replacement_window_manager();
  ASSERT_TRUE(wm.start({"openbox", "--replace", "--sm-disable"},
                       session().dir() / "openbox-replaced.log", session().env()));
  // The new window manager framed the overlay anew.
  ASSERT_TRUE(wait_until([&] {
    Window p = screen.parent(overlay);
    return p && p != frame && p != DefaultRootWindow(screen.d) && screen.viewable(overlay);
  }, kHang)) << read_file(session().dir() / "openbox-replaced.log");
  ASSERT_TRUE(screen.wait_viewable("Event Tester"));
  EXPECT_TRUE(reaches_xev()) << "the overlay's frame takes the clicks\n" << read_file(events.log());

  // A close request as a taskbar or wmctrl sends it.
  ASSERT_TRUE(run({"wmctrl", "-c", "Wendro Overlay"}, "wmctrl-close"));
  ASSERT_TRUE(wendro.wait_output("Close request for window overlay ignored", kHang)) << wendro.output();
  EXPECT_TRUE(screen.viewable(overlay));
  EXPECT_EQ(screen.find("Wendro Overlay"), overlay);
  // The overlay still takes the recording's events: its page is there and a recording starts.
  std::size_t recordings = 0;
  for (std::size_t at = 0; (at = wendro.output().find("Recording started via hotkey", at)) != std::string::npos; ++at)
    ++recordings;
  Keyboard kb;
  {
    HeldShortcut held(kb);
    EXPECT_TRUE(wait_until([&] {
      std::string out = wendro.output();
      std::size_t n = 0;
      for (std::size_t at = 0; (at = out.find("Recording started via hotkey", at)) != std::string::npos; ++at) ++n;
      return n > recordings;
    }, kHang)) << wendro.output();
  }
  EXPECT_TRUE(screen.viewable(overlay));
  EXPECT_TRUE(wendro.child().running());
}

// ---------------------------------------------------------------- the snippet form

void type(Keyboard& kb, const std::string& text) {
  for (char c : text) kb.tap(c == ' ' ? XK_space : c == '/' ? XK_slash : static_cast<KeySym>(c));
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Types the trigger of a snippet with a field into mousepad and waits for the form to show.
// Each case has a home and a letter of its own: a home's log holds the lines of every start in
// it, so a case waiting for "listening" would find the line of the case before.
struct FormOverEditor {
  explicit FormOverEditor(const std::string& name)
      : wendro(name), letter(session().dir() / (name + "-letter.txt")) {}

  Screen screen;
  Wendro wendro;
  fs::path letter;
  std::unique_ptr<App> editor;
  Window editor_window = 0, form = 0;
  Screen::Shot before_form;  // the desktop as the trigger was typed
  Keyboard kb;

  void open() {
    wendro.write_snippets(
        R"([{"id":"s1","trigger":"greet","title":"Greeting","body":"Dear {name}, thanks."}])");
    ASSERT_TRUE(wendro.start());
    ASSERT_TRUE(wendro.wait_ready()) << wendro.output();
    ASSERT_TRUE(wendro.wait_output("Text expander: listening", kHang)) << wendro.output();
    // Once its page runs, the settings window shows the overlay and registers the shortcuts
    // again; a trigger typed while that happens races the overlay's mapping.
    ASSERT_TRUE(wait_until(
        [&] { return occurrences(wendro.output(), "Command mode shortcut registered") >= 2; }, kHang))
        << wendro.output();
    screen.settled(500ms);
    std::ofstream(letter) << "";
    editor = std::make_unique<App>("mousepad-letter", std::vector<std::string>{"mousepad", letter.string()});
    ASSERT_TRUE(editor->started());
    editor_window = screen.wait_viewable(letter.filename().string());
    ASSERT_NE(editor_window, 0u) << read_file(editor->log());
    ASSERT_TRUE(wait_until([&] { return screen.has_focus(editor_window); }, kHang));
    before_form = screen.settled(300ms);
    type(kb, "/greet ");
    form = screen.wait_viewable("Fill Template");
    ASSERT_NE(form, 0u) << wendro.output();
  }
};

// The form opens over the editor the trigger was typed in with the keyboard focus, so the keys
// the user types next go to it and not to the editor behind.
TEST(SnippetForm, OpensWithTheKeyboardFocus) {
  REQUIRE_DESKTOP();
  FormOverEditor f("snippet-form-focus");
  ASSERT_NO_FATAL_FAILURE(f.open());
  EXPECT_TRUE(wait_until([&] { return f.screen.has_focus(f.form); }, kHang))
      << "the form opened without the keyboard focus";
}

// Without a compositor the form's clear corners would show black: they are cut away, and what was
// beneath shows there, while the panel itself is drawn.
TEST(SnippetForm, ShowsRoundCornersWithoutACompositor) {
  REQUIRE_DESKTOP();
  FormOverEditor f("snippet-form-corners");
  ASSERT_NO_FATAL_FAILURE(f.open());
  ASSERT_TRUE(f.wendro.wait_output("First call of window snippet-form answered", kHang));
  Atom cm = XInternAtom(f.screen.d, "_NET_WM_CM_S0", 0);
  ASSERT_EQ(XGetSelectionOwner(f.screen.d, cm), 0u) << "a compositor runs";
  std::string seen;
  auto corners_clear = [&] {
    // Read each time: the form takes its size and place from its page once that has run.
    int x = 0, y = 0;
    Window child;
    XWindowAttributes a{};
    XGetWindowAttributes(f.screen.d, f.form, &a);
    XTranslateCoordinates(f.screen.d, f.form, DefaultRootWindow(f.screen.d), 0, 0, &x, &y, &child);
    Screen::Shot s = f.screen.shot();
    const int at[][2] = {{x, y}, {x + a.width - 1, y}, {x, y + a.height - 1}, {x + a.width - 1, y + a.height - 1}};
    seen = std::to_string(a.width) + "x" + std::to_string(a.height) + " at " + std::to_string(x) +
           "," + std::to_string(y);
    for (auto [cx, cy] : at) {
      const auto *p = s.at(cx, cy), *was = f.before_form.at(cx, cy);
      for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - was[i]) > 8) {
          seen += "; corner " + std::to_string(cx) + "," + std::to_string(cy) + " is " +
                  std::to_string(p[0]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[2]) +
                  ", was " + std::to_string(was[0]) + "/" + std::to_string(was[1]) + "/" +
                  std::to_string(was[2]);
          return false;
        }
    }
    const auto* mid = s.at(x + a.width / 2, y + a.height / 2);
    return mid[0] < 40 && mid[1] < 40 && mid[2] < 40;  // the dark panel
  };
  EXPECT_TRUE(wait_until(corners_clear, kHang)) << "the corners hide what is beneath: " << seen;
  EXPECT_TRUE(Screen::save(f.screen.shot(), artifacts() / "snippet-form-no-compositor.png"));
}

// Typed at once, the value lands in the first field; once sent, the text lands in the editor.
TEST(SnippetForm, TakesTheKeysTypedAsItOpensAndPastesIntoTheEditor) {
  REQUIRE_DESKTOP();
  FormOverEditor f("snippet-form-keys");
  ASSERT_NO_FATAL_FAILURE(f.open());
  ASSERT_TRUE(wait_until([&] { return f.screen.has_focus(f.form); }, kHang));
  ASSERT_TRUE(f.wendro.wait_output("First call of window snippet-form answered", kHang));
  f.screen.settled(500ms);
  type(f.kb, "ann");
  f.kb.down(XK_Control_L);
  f.kb.tap(XK_Return);
  f.kb.up(XK_Control_L);
  ASSERT_TRUE(f.wendro.wait_output("Snippet form: pasted", kHang)) << f.wendro.output();
  ASSERT_TRUE(wait_until([&] { return f.screen.has_focus(f.editor_window); }, kHang));
  f.kb.down(XK_Control_L);
  f.kb.tap(XK_s);
  f.kb.up(XK_Control_L);
  EXPECT_TRUE(wait_until([&] { return read_file(f.letter) == "Dear ann, thanks."; }, kHang))
      << "saved: \"" << read_file(f.letter) << "\"";
}

// ---------------------------------------------------------------- links

// A link to another address ("View ↗" in the acknowledgements, a new window) goes to the user's
// browser through the URL opener, one address as one argument; the settings window stays.
TEST(SettingsWindow, LinksAwayFromTheProgramOpenInTheBrowser) {
  REQUIRE_DESKTOP();
  Screen screen;
  fs::path bin = session().dir() / "opener-bin";
  fs::path opened = session().dir() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << opened.string()
                                  << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);

  Wendro wendro("links");
  ASSERT_TRUE(wendro.start(bin));
  ASSERT_TRUE(wendro.wait_ready()) << wendro.output();
  // A second start shows the settings window, which takes the focus.
  Child second;
  ASSERT_TRUE(wendro.start(second, bin));
  ASSERT_EQ(second.wait(kHang), 0);
  Window settings = screen.wait_viewable("Wendro", kHang, /*exact=*/true);
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(wait_until([&] { return screen.has_focus(settings); }, kHang));
  ASSERT_TRUE(wendro.wait_output("First call of window settings answered", kHang)) << wendro.output();
  screen.settled(500ms);

  // From the page's end: the last control (Reset), the acknowledgements' heading, which opens
  // them, and their first link.
  Keyboard kb;
  kb.down(XK_Shift_L);
  kb.tap(XK_Tab);
  kb.tap(XK_Tab);
  kb.up(XK_Shift_L);
  kb.tap(XK_Return);
  screen.settled(300ms);
  kb.tap(XK_Tab);
  kb.tap(XK_Return);
  EXPECT_TRUE(wait_until([&] { return fs::exists(opened); }, kHang)) << wendro.output();
  EXPECT_EQ(read_file(opened), "1\nhttps://huggingface.co/nvidia/parakeet-tdt-0.6b-v3\n");
  EXPECT_TRUE(wendro.wait_output("Opened https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3 in the browser", kHang))
      << wendro.output();
  // Still its own page: loaded once, and nothing else in the window.
  std::string out = wendro.output();
  std::size_t loads = 0;
  for (std::size_t at = 0; (at = out.find("Window settings loaded its page", at)) != std::string::npos; ++at)
    ++loads;
  EXPECT_EQ(loads, 1u) << out;
  EXPECT_TRUE(screen.viewable(settings));
}

}  // namespace
}  // namespace wendro::desktop_testing
