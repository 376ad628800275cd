// The Linux desktop backends on a real X server: Xvfb with openbox and PulseAudio, started by the
// test itself. The backends one by one against X clients of the test, then the whole program:
// a dictation through the real shortcut, microphone, clipboard and key synthesis, its windows as
// the window manager sees them, the settings page in WebKitGTK and a second start re-opening it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <sndfile.h>

#include "platform/linux/portaudio_host.h"
#include "platform/linux/x11_clipboard_linux.h"
#include "platform/linux/x11_key_synth_linux.h"
#include "platform/linux/x11_keyboard_tap_linux.h"
#include "platform/linux/x11_shortcuts_linux.h"
#include "platform/linux/x11_workspace_linux.h"
#include "platform/tests/syscall_trace.h"
#include "e2e/desktop/x_session.h"
// X11's macros last, after every header of ours.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include "e2e/desktop/test_window.h"

namespace wendro::desktop_testing {
namespace {

using platform::ShortcutState;

XSession* g_session = nullptr;

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<XSession>();
    why_ = session_->start();
    if (why_.empty()) g_session = session_.get();
    suite_session() = g_session;
  }
  void TearDown() override {
    g_session = nullptr;
    suite_session() = nullptr;
    session_.reset();
  }
  static std::string why_;

 private:
  std::unique_ptr<XSession> session_;
};
std::string SessionEnvironment::why_;

#define REQUIRE_SESSION()                                                       \
  do {                                                                          \
    if (!g_session) GTEST_SKIP() << "no desktop session: " << SessionEnvironment::why_; \
  } while (0)

// Edges a handler saw, in order.
struct Edges {
  std::mutex mutex;  // guards seen
  std::vector<ShortcutState> seen;
  void add(ShortcutState s) {
    std::lock_guard lock(mutex);
    seen.push_back(s);
  }
  std::vector<ShortcutState> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

auto run_now = [](std::function<void()> fn) { fn(); };

// ---------------------------------------------------------------- global shortcuts

TEST(X11Shortcuts, PressAndReleaseWithAnyLockModifier) {
  REQUIRE_SESSION();
  auto shortcuts = platform::X11GlobalShortcuts::open(run_now);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Keyboard kb;
  struct Case {
    const char* accelerator;
    std::vector<KeySym> keys;  // modifiers, then the key
    KeySym lock;               // a lock key switched on before (0: none)
  };
  const Case cases[] = {
      {"Ctrl+Alt+Space", {XK_Control_L, XK_Alt_L, XK_space}, 0},
      {"CommandOrControl+Shift+K", {XK_Control_L, XK_Shift_L, XK_k}, XK_Caps_Lock},
      {"F5", {XK_F5}, XK_Num_Lock},
      {"Alt+Shift+-", {XK_Alt_L, XK_Shift_L, XK_minus}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    Edges edges;
    ASSERT_TRUE((*shortcuts)->register_shortcut(c.accelerator, [&](ShortcutState s) { edges.add(s); }));
    EXPECT_TRUE((*shortcuts)->is_registered(c.accelerator));
    if (c.lock) kb.tap(c.lock);
    for (KeySym k : c.keys) kb.down(k);
    // Held past the server's auto-repeat delay: still one press.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.lock ? 50 : 800));
    // The modifiers come up first, as fingers often do; the release still counts.
    for (KeySym k : c.keys) kb.up(k);
    if (c.lock) kb.tap(c.lock);
    EXPECT_TRUE(wait_until([&] { return edges.get().size() >= 2; }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(edges.get(), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
    ASSERT_TRUE((*shortcuts)->unregister_all());
    EXPECT_FALSE((*shortcuts)->is_registered(c.accelerator));
  }
}

// The settings page registers every shortcut again as it loads, which can fall while the user
// holds one: the release still reaches the handler that saw the press, once.
TEST(X11Shortcuts, AReleaseAfterRegisteringAgainReachesTheHandlerOfThePress) {
  REQUIRE_SESSION();
  auto shortcuts = platform::X11GlobalShortcuts::open(run_now);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Keyboard kb;
  Edges first, second;
  ASSERT_TRUE((*shortcuts)->register_shortcut("Alt+F7", [&](ShortcutState s) { first.add(s); }));
  kb.down(XK_Alt_L);
  kb.down(XK_F7);
  ASSERT_TRUE(wait_until([&] { return first.get().size() >= 1; }, std::chrono::seconds(60)));
  ASSERT_TRUE((*shortcuts)->unregister_all());
  ASSERT_TRUE((*shortcuts)->register_shortcut("Alt+F7", [&](ShortcutState s) { second.add(s); }));
  kb.up(XK_F7);
  kb.up(XK_Alt_L);
  EXPECT_TRUE(wait_until([&] { return first.get().size() >= 2; }, std::chrono::seconds(60)));
  // The next press and release belong to the new registration.
  kb.down(XK_Alt_L);
  kb.down(XK_F7);
  kb.up(XK_F7);
  kb.up(XK_Alt_L);
  EXPECT_TRUE(wait_until([&] { return second.get().size() >= 2; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(first.get(), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
  EXPECT_EQ(second.get(), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
  ASSERT_TRUE((*shortcuts)->unregister_all());
}

TEST(X11Shortcuts, RefusesTakenUnknownAndFnShortcuts) {
  REQUIRE_SESSION();
  auto shortcuts = platform::X11GlobalShortcuts::open(run_now);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Keyboard other;  // another program holds Alt+T
  other.grab(XK_t, Mod1Mask);
  auto taken = (*shortcuts)->register_shortcut("Alt+T", [](ShortcutState) {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Alt+T is already taken by another application");
  EXPECT_FALSE((*shortcuts)->is_registered("Alt+T"));

  auto fn = (*shortcuts)->register_shortcut("Fn", [](ShortcutState) {});
  ASSERT_FALSE(fn);
  EXPECT_EQ(fn.error(), "Couldn't parse shortcut \"Fn\": unknown key \"Fn\"");
  auto unknown = (*shortcuts)->register_shortcut("Alt+Nokey", [](ShortcutState) {});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown key \"Nokey\""), std::string::npos) << unknown.error();

  ASSERT_TRUE((*shortcuts)->register_shortcut("Ctrl+Alt+J", [](ShortcutState) {}));
  auto twice = (*shortcuts)->register_shortcut("Cmd+Alt+J", [](ShortcutState) {});
  ASSERT_FALSE(twice);  // Cmd is Control here: the same shortcut
  EXPECT_EQ(twice.error(), "Cmd+Alt+J is already registered");
}

// ---------------------------------------------------------------- keyboard tap

TEST(X11KeyboardTap, KeyDownsCarryTextCodesAndFlags) {
  REQUIRE_SESSION();
  platform::X11KeyboardTap tap;
  std::mutex mutex;  // guards downs and flags
  std::vector<platform::TapEvent> downs;
  std::vector<std::uint64_t> flags;
  std::atomic<int> running{0};
  std::thread keys([&] {
    auto s = tap.run(platform::TapEventKind::KeyDown, [&](const platform::TapEvent& e) {
      std::lock_guard lock(mutex);
      downs.push_back(e);
    }, [&] { ++running; });
    EXPECT_TRUE(s) << s.error();
  });
  std::thread mods([&] {
    auto s = tap.run(platform::TapEventKind::FlagsChanged, [&](const platform::TapEvent& e) {
      std::lock_guard lock(mutex);
      flags.push_back(e.flags);
    }, [&] { ++running; });
    EXPECT_TRUE(s) << s.error();
  });
  ASSERT_TRUE(wait_until([&] { return running == 2; }, std::chrono::seconds(60)));
  TestWindow target;  // the keys land somewhere harmless
  ASSERT_TRUE(target.focus());
  Keyboard kb;
  kb.tap(XK_a);
  kb.down(XK_Shift_L);
  kb.tap(XK_b);
  kb.up(XK_Shift_L);
  kb.tap(XK_space);
  kb.tap(XK_BackSpace);
  kb.tap(XK_slash);
  // The two taps read on threads of their own: each is waited for.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return downs.size() >= 5 && flags.size() >= 2;
  }, std::chrono::seconds(60)));
  tap.stop_all();
  keys.join();
  mods.join();

  struct Want {
    std::string text;
    std::uint16_t code;
    std::uint64_t flags;
  };
  const Want want[] = {{"a", 0, 0},
                       {"B", 11, platform::kFlagShift},
                       {" ", 49, 0},
                       {"", 51, 0},  // Backspace types nothing the buffer keeps
                       {"/", 44, 0}};
  ASSERT_EQ(downs.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(downs[i].text, want[i].text);
    EXPECT_EQ(downs[i].key_code, want[i].code);
    EXPECT_EQ(downs[i].flags, want[i].flags);
  }
  EXPECT_EQ(flags, (std::vector<std::uint64_t>{platform::kFlagShift, 0}));
}

// ---------------------------------------------------------------- clipboard and keys

TEST(X11Clipboard, OwnsReadsRestoresAndTimesOut) {
  REQUIRE_SESSION();
  auto clip = platform::X11Clipboard::open(std::chrono::milliseconds(400));
  ASSERT_TRUE(clip) << clip.error();
  TestWindow other;
  ASSERT_TRUE(other.ok());

  const std::string text = "héllo ✓ wörld";
  ASSERT_TRUE((*clip)->set_text(text));
  EXPECT_EQ(other.read_clipboard(), text);  // another application reads our text

  // Another application takes the clipboard: our copy is gone and theirs is read.
  Child xclip;
  std::string sample = "from xclip ünïcode";
  fs::path file = g_session->dir() / "clip.txt";
  std::ofstream(file) << sample;
  xclip.start({"xclip", "-selection", "clipboard", "-i", file.string()}, g_session->dir() / "xclip.log",
              g_session->env());
  ASSERT_TRUE(wait_until([&] {
    auto t = (*clip)->get_text();
    return t && *t == sample;
  }, std::chrono::seconds(60)));

  ASSERT_TRUE((*clip)->clear());
  ASSERT_TRUE((*clip)->set_text("restored"));
  EXPECT_EQ(other.read_clipboard(), "restored");
  ASSERT_TRUE((*clip)->clear());
  auto none = (*clip)->get_text();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // An owner that never answers: the read gives up with an error instead of hanging.
  Display* silent = XOpenDisplay(nullptr);
  Window w = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", 0), w, CurrentTime);
  XSync(silent, 0);
  auto start = std::chrono::steady_clock::now();
  auto stuck = (*clip)->get_text();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stuck);
  EXPECT_NE(stuck.error().find("did not answer"), std::string::npos) << stuck.error();
  EXPECT_LT(took, std::chrono::seconds(30));
  XCloseDisplay(silent);
}

// An application in front that is slow to read a paste (a Java program on a loaded machine)
// still gets the paste's text, and the user's text comes back once it has, or once nobody read
// it for a while.
TEST(X11Clipboard, APasteStaysOnOfferUntilTheApplicationReadsIt) {
  REQUIRE_SESSION();
  auto clip = platform::X11Clipboard::open();
  ASSERT_TRUE(clip) << clip.error();
  TestWindow slow;
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE((*clip)->set_text("the user's"));

  ASSERT_TRUE((*clip)->set_paste_text("dictated"));
  std::atomic<bool> restored{false};
  std::thread restore([&] {
    (*clip)->restore_after_paste("the user's");
    restored = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the application is busy
  EXPECT_EQ(slow.read_clipboard(), "dictated");
  EXPECT_TRUE(wait_until([&] { return restored.load(); }, std::chrono::seconds(60)));
  restore.join();
  EXPECT_EQ(slow.read_clipboard(), "the user's");

  // A paste nobody reads: the user's text comes back all the same.
  ASSERT_TRUE((*clip)->set_paste_text("never read"));
  (*clip)->restore_after_paste("the user's");
  EXPECT_EQ(slow.read_clipboard(), "the user's");
}

TEST(X11KeySynth, CommandVPastesIntoTheFocusedWindow) {
  REQUIRE_SESSION();
  auto clip = platform::X11Clipboard::open();
  auto keys = platform::X11KeySynth::open();
  ASSERT_TRUE(clip && keys);
  TestWindow target;
  ASSERT_TRUE(target.focus());
  ASSERT_TRUE((*clip)->set_text("pasted ✓"));
  // Key by key, as the paste does it, and as one ready-made stroke.
  ASSERT_TRUE((*keys)->key_down("Cmd"));
  ASSERT_TRUE((*keys)->click("V"));
  ASSERT_TRUE((*keys)->key_up("Cmd"));
  ASSERT_TRUE(target.wait_text("pasted ✓", std::chrono::seconds(60))) << target.text();
  ASSERT_TRUE((*keys)->click("Backspace"));
  ASSERT_TRUE((*keys)->send({"V", {"Cmd"}}));
  EXPECT_TRUE(target.wait_text("pasted pasted ✓", std::chrono::seconds(60))) << target.text();
  EXPECT_FALSE((*keys)->click("NoSuchKey"));
  EXPECT_FALSE((*keys)->key_down("V"));  // only modifiers are held
}

// ---------------------------------------------------------------- frontmost application

TEST(X11Workspace, FrontmostAndActivation) {
  REQUIRE_SESSION();
  auto ws = platform::X11Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  TestWindow editor("Notes — draft.txt");
  ASSERT_TRUE(editor.focus());
  ASSERT_TRUE(wait_until([&] {
    auto f = (*ws)->frontmost();
    return f && f->name == "Notes — draft.txt";
  }, std::chrono::seconds(60)));
  auto front = (*ws)->frontmost();
  EXPECT_EQ(front->bundle_id, "WendroTestEditor");
  EXPECT_EQ(front->pid, getpid());

  // A window of another process comes to the front; activation brings ours back.
  TestWindow second("Second window");
  ASSERT_TRUE(second.focus());
  EXPECT_TRUE((*ws)->activate(getpid()));
  EXPECT_FALSE((*ws)->activate(999999));
  EXPECT_FALSE((*ws)->activate(-1));
}

// ---------------------------------------------------------------- audio devices

// With a sound server running, the microphones offered are the server's and the cards, not ALSA's
// conversion plug-ins.
TEST(PortAudioOnPulse, InputDevicesNameRealDevices) {
  REQUIRE_SESSION();
  auto host = platform::make_portaudio_host();
  auto inputs = host->input_devices();
  ASSERT_TRUE(inputs) << inputs.error();
  std::vector<std::string> names;
  for (auto& d : *inputs)
    if (auto n = d->name()) names.push_back(*n);
  EXPECT_NE(std::find(names.begin(), names.end(), "default"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "pulse"), names.end());
  for (const char* plugin : {"lavrate", "samplerate", "speexrate", "upmix", "vdownmix", "dmix",
                             "dsnoop", "sysdefault", "oss", "surround51"})
    EXPECT_EQ(std::find(names.begin(), names.end(), plugin), names.end()) << plugin;
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_GT(config->sample_rate, 0u);
}

// ---------------------------------------------------------------- the whole program

// The speech fixture: any sound becomes words; the jfk sample when it is there, else a tone.
std::vector<std::int16_t> speech_pcm() {
  std::vector<std::int16_t> pcm;
  SF_INFO info{};
  std::string path = std::string(WENDRO_SAMPLES_DIR) + "/jfk.wav";
  if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info); f && info.samplerate == 16000 && info.channels == 1) {
    pcm.resize(static_cast<std::size_t>(info.frames));
    sf_read_short(f, pcm.data(), info.frames);
    sf_close(f);
    pcm.resize(std::min<std::size_t>(pcm.size(), 16000 * 4));
    return pcm;
  }
  for (int i = 0; i < 16000 * 4; ++i)
    pcm.push_back(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 220 / 16000)));
  return pcm;
}

class Program {
 public:
  explicit Program(std::string home) : home_(std::move(home)) {
    fs::create_directories(this->home() / "run");
    fs::permissions(this->home() / "run", fs::perms::owner_all);
  }
  ~Program() { child_.stop(); }

  fs::path home() const { return g_session->dir() / home_; }
  fs::path data() const { return home() / "data" / "com.wendro.app"; }
  fs::path out() const { return home() / "stdout.log"; }
  fs::path log() const { return home() / "state" / "com.wendro.app" / "logs" / "wendro.log"; }

  void write_settings(bool onboarding_complete, const std::string& hotkey = "Ctrl+Alt+Space") {
    fs::create_directories(data());
    std::ofstream(data() / "settings.json")
        << R"({"activeModelId":"parakeet-tdt-0.6b-v3","language":"en","hotkeyMode":"hold",)"
        << R"("hotkey":")" << hotkey << R"(","enhancementMode":"off","enhancementPrompt":"",)"
        << R"("autoStart":false,"theme":"system","idleUnloadSecs":0,"onboardingComplete":)"
        << (onboarding_complete ? "true" : "false") << "}";
  }
  void install_speech_model() {
    fs::path to = data() / "models" / "parakeet" / "tdt-0.6b-v3";
    fs::create_directories(to);
    fs::copy(fs::path(WENDRO_FIXTURES_DIR) / "parakeet" / "tdt", to,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  bool start(Child& child) {
    return child.start(XSession::program_command(), out(), g_session->program_env(home_));
  }
  bool start() { return start(child_); }
  // Under strace, its traces in `traces`; `extra` added to the environment.
  bool start_traced(const fs::path& traces, const std::map<std::string, std::string>& extra) {
    auto env = g_session->program_env(home_);
    for (const auto& [k, v] : extra) env[k] = v;
    auto argv = testing::strace_command(traces);
    for (auto& a : XSession::program_command()) argv.push_back(std::move(a));
    return child_.start(argv, out(), env);
  }
  Child& child() { return child_; }

  std::string output() const { return read_file(out()); }
  bool wait_output(const std::string& line, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return output().find(line) != std::string::npos; }, timeout);
  }

 private:
  std::string home_;
  Child child_;
};

// Our own windows as the X server and the window manager see them, found by title.
struct XView {
  Display* d = XOpenDisplay(nullptr);
  ~XView() { XCloseDisplay(d); }

  Window find(const std::string& title, Window from = 0) {
    return find_window(d, from ? from : DefaultRootWindow(d),
                       [&](Window w) { return window_title(d, w) == title; });
  }
  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }
  std::vector<std::string> atoms(Window w, const char* property) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, 0), 0, 64, 0, XA_ATOM, &type, &format,
                           &items, &after, &data) == Success && data) {
      auto* list = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        char* n = XGetAtomName(d, list[i]);
        out.emplace_back(n);
        XFree(n);
      }
      XFree(data);
    }
    return out;
  }
  // Position of the window's top-left corner on the screen, and its size.
  XRectangle geometry(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width),
            static_cast<unsigned short>(a.height)};
  }
  int input_rectangles(Window w) {
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    if (r) XFree(r);
    return count;
  }
  // The window's pixels as a PNG; false (and nothing written) while they are all one colour, as
  // before the page's first paint.
  bool screenshot(Window w, const fs::path& png) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return false;
    XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    std::vector<guchar> rgb(static_cast<std::size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        auto* o = &rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
        o[0] = (p >> 16) & 0xff;
        o[1] = (p >> 8) & 0xff;
        o[2] = p & 0xff;
      }
    XDestroyImage(img);
    bool uniform = true;
    for (std::size_t i = 3; i < rgb.size() && uniform; ++i) uniform = rgb[i] == rgb[i % 3];
    if (uniform) return false;
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, a.width,
                                             a.height, a.width * 3, nullptr, nullptr);
    bool ok = gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok;
  }
};

TEST(DesktopProgram, DictationPastesIntoTheFocusedWindowAndWindowsBehave) {
  REQUIRE_SESSION();
  Program program("dictation");
  program.write_settings(/*onboarding_complete=*/true);
  program.install_speech_model();
  g_session->feed(speech_pcm());
  TestWindow editor;
  ASSERT_TRUE(editor.focus());
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.wait_output("Shortcut registered: true", std::chrono::seconds(30)))
      << program.output();
  ASSERT_TRUE(program.wait_output("Page of window overlay connected", std::chrono::seconds(30)))
      << program.output();

  // The overlay: the whole primary monitor from (0, 0), above the others on every workspace,
  // and clicks pass through it.
  XView x;
  Window overlay = x.find("Wendro Overlay");
  ASSERT_NE(overlay, 0u);
  ASSERT_TRUE(wait_until([&] { return x.viewable(overlay); }, std::chrono::seconds(60)));
  XRectangle g = x.geometry(overlay);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 800);
  auto state = x.atoms(overlay, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  EXPECT_TRUE(wait_until([&] { return x.input_rectangles(overlay) == 0; }, std::chrono::seconds(60)));

  // The user's clipboard before the dictation.
  Child xclip;
  fs::path file = g_session->dir() / "before.txt";
  std::ofstream(file) << "the user's own clipboard";
  xclip.start({"xclip", "-selection", "clipboard", "-i", file.string()}, g_session->dir() / "xclip.log",
              g_session->env());
  ASSERT_TRUE(wait_until([&] { return editor.read_clipboard() == "the user's own clipboard"; },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(editor.focus());

  // Hold the shortcut while speaking.
  Keyboard kb;
  kb.down(XK_Control_L);
  kb.down(XK_Alt_L);
  kb.down(XK_space);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kb.up(XK_space);
  kb.up(XK_Alt_L);
  kb.up(XK_Control_L);

  EXPECT_TRUE(editor.wait_text("the cat sat on the mat.", std::chrono::seconds(30)))
      << "editor: " << editor.text() << "\n" << program.output();
  EXPECT_TRUE(program.wait_output("auto_switch: frontmost app = 'Wendro Test Editor' (WendroTestEditor)",
                                  std::chrono::seconds(60)))
      << program.output();
  // The clipboard's earlier text is back once the paste is done.
  EXPECT_TRUE(wait_until([&] { return editor.read_clipboard() == "the user's own clipboard"; },
                         std::chrono::seconds(60)));
  g_session->stop_feeding();

  // A second start from the desktop entry: the running program shows its settings window.
  Child second;
  ASSERT_TRUE(program.start(second));
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0);
  Window settings = 0;
  ASSERT_TRUE(wait_until([&] {
    settings = x.find("Wendro");
    return settings && x.viewable(settings);
  }, std::chrono::seconds(60)));
  XRectangle sg = x.geometry(settings);
  EXPECT_EQ(sg.width, 560);
  EXPECT_EQ(sg.height, 720);

  // Closing the settings window only hides it; the program goes on.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = settings;
  close.xclient.message_type = XInternAtom(x.d, "_NET_CLOSE_WINDOW", 0);
  close.xclient.format = 32;
  XSendEvent(x.d, DefaultRootWindow(x.d), 0, SubstructureRedirectMask | SubstructureNotifyMask, &close);
  XFlush(x.d);
  EXPECT_TRUE(wait_until([&] { return !x.viewable(settings); }, std::chrono::seconds(60)));
  EXPECT_TRUE(program.child().running());
}

// Before onboarding: the settings window alone, centred, its page answered over the bridge.
TEST(DesktopProgram, FirstStartShowsTheSettingsPage) {
  REQUIRE_SESSION();
  Program program("first-start");
  program.write_settings(/*onboarding_complete=*/false);
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.wait_output("First call of window settings answered", std::chrono::seconds(30)))
      << program.output();
  XView x;
  Window settings = x.find("Wendro");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(wait_until([&] { return x.viewable(settings); }, std::chrono::seconds(60)));
  XRectangle g = x.geometry(settings);
  EXPECT_EQ(g.width, 560);
  EXPECT_EQ(g.height, 720);
  EXPECT_NEAR(g.x, (1280 - 560) / 2, 2);
  Window overlay = x.find("Wendro Overlay");
  EXPECT_TRUE(!overlay || !x.viewable(overlay));  // never mapped: no X window at all
  fs::path artifacts = fs::path(WENDRO_BINARY_DIR) / "e2e-artifacts";
  fs::create_directories(artifacts);
  EXPECT_TRUE(wait_until([&] { return x.screenshot(settings, artifacts / "settings-window.png"); },
                         std::chrono::seconds(60)));
}

// The first start under strace: the web views' processes load the settings and overlay pages
// and the settings page checks for an update (on a loopback address here). No process of the
// program reaches beyond loopback and local sockets, and each writes only in the data, log and
// cache folders, besides the single-instance socket and dconf's file in the session's runtime
// folder and the launch-at-login entry (start-up makes it follow the setting).
TEST(DesktopProgram, PagesAndTheUpdateCheckReachOnlyLoopbackAndOurFolders) {
  REQUIRE_SESSION();
  Program program("traced");
  program.write_settings(/*onboarding_complete=*/false);
  const fs::path traces = program.home() / "traces";
  fs::create_directories(traces);
  // The update address: the test's socket, which takes the check's connection.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string update = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ASSERT_TRUE(program.start_traced(traces, {{"WENDRO_UPDATE_URL", update}}));
  ASSERT_TRUE(program.wait_output("Page of window overlay connected", std::chrono::seconds(60)))
      << program.output();
  pollfd check{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&check, 1, 60000), 1) << "no update check reached " << update;
  if (int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) ::close(c);
  ::close(listener);

  // The program is strace's child; strace ends once the program and its web processes have.
  pid_t strace = program.child().pid();
  pid_t wendro = -1;
  std::ifstream(fs::path("/proc") / std::to_string(strace) / "task" / std::to_string(strace) /
                "children") >> wendro;
  ASSERT_GT(wendro, 0);
  ::kill(wendro, SIGTERM);
  EXPECT_TRUE(program.child().wait(std::chrono::seconds(30)));

  const fs::path home = program.home();
  const std::vector<fs::path> ours = {
      home / "data" / "com.wendro.app", home / "state" / "com.wendro.app",
      home / "cache" / "com.wendro.app", home / "run" / "com.wendro.app.instance",
      home / "run" / "dconf", home / "config" / "autostart" / "Wendro.desktop"};
  testing::SyscallTrace t = testing::read_syscall_traces(traces, ours);
  EXPECT_TRUE(t.foreign_addresses.empty()) << ::testing::PrintToString(t.foreign_addresses);
  EXPECT_TRUE(t.foreign_writes.empty()) << ::testing::PrintToString(t.foreign_writes);
  // The web processes were traced too: WebKit's cache is theirs.
  EXPECT_TRUE(std::any_of(t.written.begin(), t.written.end(), [&](const fs::path& p) {
    return testing::path_inside(p, home / "cache" / "com.wendro.app" / "webkit");
  })) << ::testing::PrintToString(t.written);
}

// A shortcut the window manager holds (stock openbox binds Alt+Space to its window menu, as a
// user of the old default has it in settings.json): the program does not pass for working, its
// settings window opens with the refusal on the shortcut's row.
TEST(DesktopProgram, ShortcutHeldByTheWindowManagerOpensTheSettingsWindowSayingWhy) {
  REQUIRE_SESSION();
  Program program("taken");
  program.write_settings(/*onboarding_complete=*/true, "Alt+Space");
  ASSERT_TRUE(program.start());
  EXPECT_TRUE(program.wait_output(
      "Failed to register hotkey on startup: Failed to register shortcut: Alt+Space is already "
      "taken by another application",
      std::chrono::seconds(30)))
      << program.output();
  XView x;
  Window settings = 0;
  ASSERT_TRUE(wait_until([&] {
    settings = x.find("Wendro");
    return settings && x.viewable(settings);
  }, std::chrono::seconds(30))) << program.output();
  ASSERT_TRUE(program.wait_output("First call of window settings answered", std::chrono::seconds(30)))
      << program.output();
  fs::path artifacts = fs::path(WENDRO_BINARY_DIR) / "e2e-artifacts";
  fs::create_directories(artifacts);
  EXPECT_TRUE(wait_until([&] { return x.screenshot(settings, artifacts / "shortcut-not-active.png"); },
                         std::chrono::seconds(15)));
}

}  // namespace
}  // namespace wendro::desktop_testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The test's own connections expect refusals (a grab of a taken key); Xlib's default handler
  // would end the process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ::testing::AddGlobalTestEnvironment(new wendro::desktop_testing::SessionEnvironment);
  return RUN_ALL_TESTS();
}
