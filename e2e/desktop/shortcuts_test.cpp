// The program's shortcuts on desktops as Debian installs them: openbox and i3 with their stock
// configurations and the default shortcuts, and a letter shortcut through changes of the keyboard
// layout. Each case starts a desktop of its own: the window manager differs, and a layout change
// is the whole X server's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/x11_shortcuts_linux.h"
#include "src/store/json.h"
#include "src/store/settings.h"
#include "e2e/desktop/x_session.h"
// X11's macros last, after every header of ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wendro::desktop_testing {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The program in a home of its own, with the default settings after onboarding.
class Wendro {
 public:
  Wendro(XSession& session, const std::string& name) : session_(session), home_(name) {
    fs::create_directories(home() / "run");
    fs::permissions(home() / "run", fs::perms::owner_all);
    fs::create_directories(data());
    Settings s = Settings::defaults();
    s.onboarding_complete = true;
    s.language = "en";
    s.idle_unload_secs = 0;
    std::ofstream(data() / "settings.json") << json::write_compact(settings_to_json(s));
  }
  ~Wendro() { child_.stop(); }

  fs::path home() const { return session_.dir() / home_; }
  fs::path data() const { return home() / "data" / "com.wendro.app"; }

  bool start() {
    auto env = session_.env(home_);
    env["WENDRO_PORT"] = "0";
    env["WENDRO_MAX_THREADS"] = "2";
    return child_.start({"stdbuf", "-oL", std::string(WENDRO_BINARY_DIR) + "/src/wendro",
                         "--platform", "linux"},
                        home() / "stdout.log", env);
  }
  std::string output() const { return read_file(home() / "stdout.log"); }
  bool wait_output(const std::string& line, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return output().find(line) != std::string::npos; }, timeout);
  }
  // The registration at start-up is over: the last line it writes for the defaults.
  bool wait_registered() const {
    return wait_output("Command mode shortcut registered", 60s) ||
           wait_output("Failed to register", 1s);
  }

 private:
  XSession& session_;
  std::string home_;
  Child child_;
};

// Key presses by key code, with the codes looked up on a connection of their own each time, so
// they are those of the layout in force now.
class Keys {
 public:
  Keys() : d_(XOpenDisplay(nullptr)) {}
  ~Keys() {
    if (d_) XCloseDisplay(d_);
  }
  // The key that types `sym` (unshifted) in the active group of the layout in force.
  unsigned int code_of(KeySym sym) {
    Display* fresh = XOpenDisplay(nullptr);
    XkbStateRec state{};
    XkbGetState(fresh, XkbUseCoreKbd, &state);
    XkbDescPtr xkb = XkbGetMap(fresh, XkbAllClientInfoMask, XkbUseCoreKbd);
    unsigned int found = 0;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
      int groups = XkbKeyNumGroups(xkb, code);
      if (groups < 1) continue;
      int group = state.group < groups ? state.group : 0;
      if (XkbKeycodeToKeysym(fresh, static_cast<KeyCode>(code), group, 0) == sym)
        found = static_cast<unsigned int>(code);
    }
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(fresh);
    return found;
  }
  void down(unsigned int code) { send(code, true); }
  void up(unsigned int code) { send(code, false); }
  // Modifier keys of an X modifier mask, then the key; released in the reverse order.
  void press(unsigned int modifiers, unsigned int code) {
    for (unsigned int m : modifier_codes(modifiers)) down(m);
    down(code);
  }
  void release(unsigned int modifiers, unsigned int code) {
    up(code);
    auto mods = modifier_codes(modifiers);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) up(*it);
  }
  void tap(unsigned int modifiers, unsigned int code) {
    press(modifiers, code);
    release(modifiers, code);
  }

 private:
  std::vector<unsigned int> modifier_codes(unsigned int modifiers) {
    std::vector<unsigned int> codes;
    const std::pair<unsigned int, KeySym> keys[] = {
        {ControlMask, XK_Control_L}, {Mod1Mask, XK_Alt_L}, {ShiftMask, XK_Shift_L}, {Mod4Mask, XK_Super_L}};
    for (auto [mask, sym] : keys)
      if (modifiers & mask) codes.push_back(code_of(sym));
    return codes;
  }
  void send(unsigned int code, bool down) {
    XTestFakeKeyEvent(d_, code, down ? 1 : 0, CurrentTime);
    XSync(d_, 0);
  }
  Display* d_;
};

platform::X11GlobalShortcuts::Key key_of(const std::string& shortcut) {
  auto key = platform::X11GlobalShortcuts::parse(shortcut);
  EXPECT_TRUE(key) << shortcut;
  return key ? *key : platform::X11GlobalShortcuts::Key{};
}

bool run_in(XSession& session, const std::vector<std::string>& argv, const std::string& log_name) {
  Child c;
  c.start(argv, session.dir() / (log_name + ".log"), session.env());
  return c.wait(30s) == 0;
}

// What each press of a shortcut leaves in the log: a recording, a command, a read-aloud.
constexpr const char* kRecording = "Recording started via hotkey";
constexpr const char* kCommand = "Command mode: ";
std::size_t read_alouds(const std::string& out) {
  return occurrences(out, "nothing to speak") + occurrences(out, "TTS streaming") +
         occurrences(out, "TTS failed");
}

struct WindowManager {
  const char* name;
  std::vector<std::string> argv;
  std::string config;  // the stock file whose bindings are in force
};

// The three default shortcuts register under each stock configuration, and each reaches its handler.
TEST(StockWindowManagers, LeaveTheDefaultShortcutsFreeAndEachWorks) {
  // i3 starts its configuration wizard while the home has no configuration, and the wizard holds
  // the keyboard until answered. The stock file, copied unchanged where the wizard looks, is what a
  // user who answered it with the defaults has; i3 reads the stock file itself.
  const WindowManager wms[] = {
      {"openbox", {"openbox", "--sm-disable"}, "/etc/xdg/openbox/rc.xml"},
      {"i3",
       {"sh", "-c",
        "mkdir -p \"$XDG_CONFIG_HOME/i3\" && cp /etc/i3/config \"$XDG_CONFIG_HOME/i3/config\" && "
        "exec i3 -c /etc/i3/config"},
       "/etc/i3/config"},
  };
  const Settings defaults = Settings::defaults();
  for (const auto& wm : wms) {
    SCOPED_TRACE(wm.name);
    if (!fs::exists(wm.config)) {
      ADD_FAILURE() << wm.config << " is missing: scripts/install-deps.sh installs " << wm.name;
      continue;
    }
    XSession session;
    std::string why = session.start(wm.argv);
    ASSERT_EQ(why, "");
    Wendro wendro(session, std::string("defaults-") + wm.name);
    ASSERT_TRUE(wendro.start());
    ASSERT_TRUE(wendro.wait_registered()) << wendro.output();
    ASSERT_TRUE(wendro.wait_output("Page of window overlay connected", 60s)) << wendro.output();
    std::string out = wendro.output();
    EXPECT_EQ(out.find("Failed to register"), std::string::npos) << out;
    EXPECT_NE(out.find("Shortcut registered: true"), std::string::npos) << out;
    EXPECT_NE(out.find("TTS shortcut registered: Alt+T"), std::string::npos) << out;

    Keys keys;
    struct Press {
      std::string shortcut;
      std::function<std::size_t(const std::string&)> count;
    };
    const Press presses[] = {
        {defaults.hotkey, [](const std::string& o) { return occurrences(o, kRecording); }},
        {defaults.command_hotkey, [](const std::string& o) { return occurrences(o, kCommand); }},
        {defaults.tts_hotkey, read_alouds},
    };
    for (const auto& p : presses) {
      SCOPED_TRACE(p.shortcut);
      auto key = key_of(p.shortcut);
      unsigned int code = keys.code_of(key.keysym);
      ASSERT_NE(code, 0u);
      std::size_t before = p.count(wendro.output());
      keys.press(key.modifiers, code);
      EXPECT_TRUE(wait_until([&] { return p.count(wendro.output()) > before; }, 30s)) << wendro.output();
      keys.release(key.modifiers, code);
    }
  }
}

// "Alt+T" is the key that types t in the layout in force, through a new keymap (dvorak, and back)
// and a switch between the two layouts of one keymap (its second group locked, as a desktop's
// layout switcher does). The key that typed t before types another letter now, and reads nothing.
TEST(KeyboardLayout, ALetterShortcutFollowsTheLayoutInForce) {
  XSession session;
  ASSERT_EQ(session.start(), "");
  ASSERT_TRUE(run_in(session, {"setxkbmap", "us"}, "setxkbmap-us"));
  Wendro wendro(session, "layouts");
  ASSERT_TRUE(wendro.start());
  ASSERT_TRUE(wendro.wait_registered()) << wendro.output();
  ASSERT_TRUE(wendro.wait_output("Page of window overlay connected", 60s)) << wendro.output();
  const std::string shortcut = Settings::defaults().tts_hotkey;
  const auto key = key_of(shortcut);
  const std::string follows = "Shortcut " + shortcut + " follows the keyboard layout to key ";
  Keys keys;
  auto reads = [&] { return read_alouds(wendro.output()); };
  std::size_t n = reads();
  keys.tap(key.modifiers, keys.code_of(key.keysym));
  ASSERT_TRUE(wait_until([&] { return reads() > n; }, 30s)) << wendro.output();

  struct Change {
    const char* name;
    std::vector<std::string> setxkbmap;
    int lock_group;  // the group locked afterwards (-1: none)
  };
  const Change changes[] = {
      {"dvorak", {"setxkbmap", "us", "-variant", "dvorak"}, -1},
      {"back to us", {"setxkbmap", "us"}, -1},
      {"the second of two layouts", {"setxkbmap", "-layout", "us,us", "-variant", ",dvorak"}, 1},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    const unsigned int before = keys.code_of(key.keysym);
    const std::size_t moved = occurrences(wendro.output(), follows);
    ASSERT_TRUE(run_in(session, c.setxkbmap, std::string("setxkbmap-") + c.name));
    if (c.lock_group >= 0) {
      Display* d = XOpenDisplay(nullptr);
      XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned int>(c.lock_group));
      XSync(d, 0);
      XCloseDisplay(d);
    }
    const unsigned int now = keys.code_of(key.keysym);
    ASSERT_NE(now, 0u);
    ASSERT_NE(now, before) << "the layout did not move the letter";
    ASSERT_TRUE(wait_until([&] { return occurrences(wendro.output(), follows) > moved; }, 30s))
        << wendro.output();
    n = reads();
    // The handlers run one after the other in the order of the keys: had the old key still been
    // the shortcut, its read-aloud would be in the log before the new key's.
    keys.tap(key.modifiers, before);
    keys.tap(key.modifiers, now);
    ASSERT_TRUE(wait_until([&] { return reads() > n; }, 30s)) << wendro.output();
    EXPECT_EQ(reads(), n + 1) << wendro.output();
  }
}

}  // namespace
}  // namespace wendro::desktop_testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return RUN_ALL_TESTS();
}
