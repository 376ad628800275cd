// Wendro against the applications a user has: a GTK editor (mousepad), xterm, a VTE terminal
// (sakura), kitty and Chromium. Each case reads back what landed through the application's own
// means (the editor's saved file, the terminal's program writing its input to a file, the page's
// text area over Chromium's debugging port) and checks that both selections are what the user had.
// Before them, the keyboard tap on its own: dead keys, clicks, our own keys, and its shutdown. In
// the editor, also a trigger typed with a dead key and one split by a click.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/linux/x11_clipboard_linux.h"
#include "platform/linux/x11_key_synth_linux.h"
#include "platform/linux/x11_keyboard_tap_linux.h"
#include "platform/tests/ws_client.h"
// clang-format off
// The session's header brings X11's macros: after every header of ours.
#include "e2e/desktop/x_session.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "e2e/desktop/test_window.h"
// clang-format on

namespace wendro::desktop_testing {
namespace {

// ---------------------------------------------------------------- the keyboard tap

struct Recorded {
  std::mutex mutex;  // guards events
  std::condition_variable changed;
  std::vector<platform::TapEvent> events;
  void add(const platform::TapEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
    changed.notify_all();
  }
  bool wait_count(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
  std::vector<platform::TapEvent> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

TEST(X11KeyboardTapInput, ComposesDeadKeysSeesClicksAndKnowsItsOwnKeys) {
  REQUIRE_DESKTOP();
  Keyboard kb;
  // Mapped before the tap starts, as a user's layout is.
  unsigned int dead_acute = map_spare_key(kb.display(), XK_dead_acute);
  ASSERT_NE(dead_acute, 0u);
  platform::X11KeyboardTap tap;
  Recorded rec;
  std::atomic<bool> running{false};
  std::thread loop([&] {
    auto s = tap.run(
        platform::TapEventKind::KeyDown, [&](const platform::TapEvent& e) { rec.add(e); },
        [&] { running = true; });
    EXPECT_TRUE(s) << s.error();
  });
  ASSERT_TRUE(wait_until([&] { return running.load(); }, 60s));
  TestWindow target;  // the keys land somewhere harmless
  ASSERT_TRUE(target.focus());
  auto synth = platform::X11KeySynth::open();
  ASSERT_TRUE(synth) << synth.error();

  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<platform::TapEvent> want;  // kind, flags, key_code, text, synthetic
  };
  using platform::TapEventKind;
  auto key = [](std::uint16_t code, std::string text, bool synthetic = false) {
    platform::TapEvent e;
    e.kind = TapEventKind::KeyDown;
    e.key_code = code;
    e.text = std::move(text);
    e.synthetic = synthetic;
    return e;
  };
  platform::TapEvent click;
  click.kind = TapEventKind::MouseDown;
  Display* d = kb.display();
  const Case cases[] = {
      {"dead acute, e",
       [&] {
         tap_keycode(d, dead_acute);
         kb.tap(XK_e);
       },
       {key(0xFFFF, ""), key(0xFFFF, "é")}},
      // After a dead key the Space is part of the sequence: it types the accent (as an
      // apostrophe in the tables of the UTF-8 locales), no space.
      {"dead acute, space",
       [&] {
         tap_keycode(d, dead_acute);
         kb.tap(XK_space);
       },
       {key(0xFFFF, ""), key(0xFFFF, "'")}},
      {"a plain e and space",
       [&] {
         kb.tap(XK_e);
         kb.tap(XK_space);
       },
       {key(14, "e"), key(49, " ")}},
      {"our own Backspace and x, then the user's x",
       [&] {
         ASSERT_TRUE((*synth)->click("Backspace"));
         ASSERT_TRUE((*synth)->click("X"));
         kb.tap(XK_x);
       },
       {key(51, "", true), key(7, "x", true), key(7, "x")}},
      // The wheel (buttons 4 and 5) scrolls and does not move the caret: no event.
      {"a wheel turn, then a left and a right click",
       [&] {
         for (unsigned int b : {4u, 5u, 1u, 3u}) {
           XTestFakeButtonEvent(d, b, 1, CurrentTime);
           XTestFakeButtonEvent(d, b, 0, CurrentTime);
         }
         XSync(d, 0);
       },
       {click, click}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_TRUE(rec.wait_count(c.want.size(), 60s));
    kb.tap(XK_Escape);  // a marker: everything before it has arrived once it has
    ASSERT_TRUE(wait_until(
        [&] {
          std::lock_guard lock(rec.mutex);
          return !rec.events.empty() && rec.events.back().key_code == 53;
        },
        60s));
    auto got = rec.take();
    got.pop_back();
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].kind, c.want[i].kind);
      EXPECT_EQ(got[i].key_code, c.want[i].key_code);
      EXPECT_EQ(got[i].text, c.want[i].text);
      EXPECT_EQ(got[i].synthetic, c.want[i].synthetic);
    }
  }
  tap.stop_all();
  loop.join();
  KeySym none = 0;
  XChangeKeyboardMapping(d, static_cast<int>(dead_acute), 1, &none, 1);
  XSync(d, 0);
}

// The tap's users destroy it right after stopping it: stop_all returns only once the loop has
// left its callback and ended, so nothing of the tap is used after it.
TEST(X11KeyboardTapInput, StopWaitsForTheLoopToEnd) {
  REQUIRE_DESKTOP();
  Keyboard kb;
  TestWindow target;
  ASSERT_TRUE(target.focus());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto tap = std::make_unique<platform::X11KeyboardTap>();
    std::atomic<bool> running{false}, in_callback{false}, callback_done{false}, returned{false};
    std::thread loop([&, t = tap.get()] {
      auto s = t->run(
          platform::TapEventKind::KeyDown,
          [&](const platform::TapEvent&) {
            if (in_callback.exchange(true)) return;
            std::this_thread::sleep_for(300ms);  // a slow callback the stop must wait for
            callback_done = true;
          },
          [&] { running = true; });
      EXPECT_TRUE(s) << s.error();
      returned = true;
    });
    ASSERT_TRUE(wait_until([&] { return running.load(); }, 60s));
    kb.tap(XK_a);
    ASSERT_TRUE(wait_until([&] { return in_callback.load(); }, 60s));
    tap->stop_all();
    EXPECT_TRUE(callback_done.load())
        << "stop_all returned while the loop was still in its callback";
    tap.reset();  // what the loop used is gone now
    loop.join();
    EXPECT_TRUE(returned.load());
  }
}

// ---------------------------------------------------------------- the paste's two selections

TEST(X11ClipboardPaste, BothSelectionsGoBackAndACopyMeanwhileStays) {
  REQUIRE_DESKTOP();
  XSession& session = *suite_session();
  auto clip = platform::X11Clipboard::open();
  ASSERT_TRUE(clip) << clip.error();
  struct Case {
    const char* what;
    std::optional<std::string> primary_before;  // none: PRIMARY has no owner
    bool user_copies;                           // another application takes CLIPBOARD meanwhile
  };
  const Case cases[] = {
      {"a selection in another application", "selected elsewhere", false},
      {"no selection anywhere", std::nullopt, false},
      {"the user copies during the paste", "selected elsewhere", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child user_clipboard, user_primary, user_copy;
    ASSERT_TRUE(own_selection(session, user_clipboard, "clipboard", "copied before"));
    if (c.primary_before) {
      ASSERT_TRUE(own_selection(session, user_primary, "primary", *c.primary_before));
    } else {
      ASSERT_TRUE(own_selection(session, user_primary, "primary", "x"));
      user_primary.stop();  // its owner is gone: PRIMARY has none
      ASSERT_TRUE(wait_until([&] { return !selection_text(session, "primary"); }, 60s));
    }
    auto previous = (*clip)->get_text();
    ASSERT_TRUE(previous && *previous == "copied before");
    ASSERT_TRUE((*clip)->set_paste_text("dictated"));
    EXPECT_EQ(selection_text(session, "clipboard"), "dictated");
    EXPECT_EQ(selection_text(session, "primary"), "dictated");  // what Shift+Insert pastes
    if (c.user_copies) {
      ASSERT_TRUE(own_selection(session, user_copy, "clipboard", "copied meanwhile"));
    }
    (*clip)->restore_after_paste(*previous);
    EXPECT_EQ(selection_text(session, "clipboard"),
              c.user_copies ? "copied meanwhile" : "copied before");
    EXPECT_EQ(selection_text(session, "primary"), c.primary_before);
  }
}

// ---------------------------------------------------------------- the program in real applications

constexpr const char* kDictated = "the cat sat on the mat.";
constexpr const char* kSignature = "Kind regards, Ana";
constexpr const char* kCoffee = "Coffee at noon";

std::vector<std::int16_t> speech() {
  std::vector<std::int16_t> pcm;
  SF_INFO info{};
  std::string path = std::string(WENDRO_SAMPLES_DIR) + "/jfk.wav";
  if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
      f && info.samplerate == 16000 && info.channels == 1) {
    pcm.resize(static_cast<std::size_t>(info.frames));
    sf_read_short(f, pcm.data(), info.frames);
    sf_close(f);
    pcm.resize(std::min<std::size_t>(pcm.size(), 16000 * 3));
    return pcm;
  }
  for (int i = 0; i < 16000 * 3; ++i)
    pcm.push_back(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 220 / 16000)));
  return pcm;
}

// The environment of an application of its own home (which some refuse to start without).
std::map<std::string, std::string> app_env(XSession& session, const std::string& name) {
  fs::create_directories(session.dir() / ("home-" + name) / "run");
  fs::permissions(session.dir() / ("home-" + name) / "run", fs::perms::owner_all);
  auto env = session.env("home-" + name);
  env["GSETTINGS_BACKEND"] = "memory";
  return env;
}

// One application under test: how to start it, its window class, and how to read what it holds.
class App {
 public:
  virtual ~App() = default;
  virtual std::string window_class() const = 0;
  virtual bool start(XSession& session, Child& child) = 0;
  // What the application holds now, as far as it can tell (it may need keys to give it up).
  virtual std::string read_back(Keyboard& kb) = 0;
  // Once the window is active: anything the application needs before the keys go in ("" when
  // ready, else what is missing).
  virtual std::string ready() { return {}; }
};

// A terminal running `cat` into a file: a line reaches the file when Return is typed, after the
// terminal's own line editing (Backspace erases).
class Terminal : public App {
 public:
  Terminal(std::string cls, std::function<std::vector<std::string>(const std::string& shell)> argv)
      : class_(std::move(cls)), argv_(std::move(argv)) {}
  std::string window_class() const override { return class_; }
  bool start(XSession& session, Child& child) override {
    file_ = session.dir() / (class_ + "-input.txt");
    std::ofstream(file_).close();
    auto env = app_env(session, class_);
    return child.start(argv_("exec cat > '" + file_.string() + "'"),
                       session.dir() / (class_ + ".log"), env);
  }
  std::string read_back(Keyboard& kb) override {
    std::string before = read_file(file_);
    kb.tap(XK_Return);
    wait_until([&] { return read_file(file_).size() > before.size(); }, 10s);
    return read_file(file_);
  }

 private:
  std::string class_;
  std::function<std::vector<std::string>(const std::string&)> argv_;
  fs::path file_;
};

// mousepad with a file of its own; Control+S saves what it holds.
class Mousepad : public App {
 public:
  std::string window_class() const override { return "Mousepad"; }
  bool start(XSession& session, Child& child) override {
    file_ = session.dir() / "mousepad-note.txt";
    std::ofstream(file_).close();
    auto env = app_env(session, "mousepad");
    return child.start({"mousepad", "--disable-server", file_.string()},
                       session.dir() / "mousepad.log", env);
  }
  std::string read_back(Keyboard& kb) override {
    auto saved = fs::exists(file_) ? fs::last_write_time(file_) : fs::file_time_type{};
    kb.down(XK_Control_L);
    kb.tap(XK_s);
    kb.up(XK_Control_L);
    wait_until([&] { return fs::exists(file_) && fs::last_write_time(file_) != saved; }, 10s);
    return read_file(file_);
  }

 private:
  fs::path file_;
};

// Chromium with a page holding one focused text area, read over the debugging port.
class Chromium : public App {
 public:
  std::string window_class() const override { return "Chromium"; }
  bool start(XSession& session, Child& child) override {
    profile_ = session.dir() / "chromium-profile";
    fs::create_directories(profile_);
    std::vector<std::string> argv{"chromium",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile_.string(),
                                  "--remote-debugging-port=0",
                                  "--password-store=basic",
                                  "--disable-gpu",
                                  "--no-default-browser-check"};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back(
        "data:text/html,<title>notes</title><textarea%20id=t%20autofocus%20rows=10%20cols=60></"
        "textarea>");
    return child.start(argv, session.dir() / "chromium.log", app_env(session, "chromium"));
  }
  std::string ready() override {
    // The debugging port, then the page, then its text area with the focus.
    if (!wait_until([&] { return fs::exists(profile_ / "DevToolsActivePort"); }, 60s))
      return "no debugging port";
    std::ifstream in(profile_ / "DevToolsActivePort");
    int port = 0;
    in >> port;
    port_ = static_cast<std::uint16_t>(port);
    if (!wait_until(
            [&] {
              auto list = testing::http_get(port_, "/json/list");
              auto j = nlohmann::json::parse(list.body, nullptr, false);
              if (!j.is_array()) return false;
              for (auto& t : j)
                if (t.value("type", "") == "page" && t.value("url", "").starts_with("data:")) {
                  target_ = t.value("webSocketDebuggerUrl", "");
                  target_ = target_.substr(target_.find("/devtools/"));
                  return true;
                }
              return false;
            },
            30s))
      return "no page on port " + std::to_string(port_);
    std::string focused;
    if (!wait_until(
            [&] {
              // The page may have loaded before its window was active, and autofocus then does
              // nothing.
              focused = evaluate(
                  "document.getElementById('t').focus(), (document.hasFocus() ? 'focus:' : "
                  "'nofocus:') + (document.activeElement ? document.activeElement.id : '')");
              return focused == "focus:t";
            },
            30s))
      return "the text area has no focus: " + focused;
    return {};
  }
  std::string read_back(Keyboard&) override {
    return evaluate("document.getElementById('t').value");
  }

 private:
  std::string evaluate(const std::string& expression) {
    testing::WsClient ws;
    if (!ws.connect(port_, target_, "")) return {};
    ws.send({{"id", 1},
             {"method", "Runtime.evaluate"},
             {"params", {{"expression", expression}, {"returnByValue", true}}}});
    for (int i = 0; i < 20; ++i) {
      auto reply = ws.read(60s);
      if (!reply) return {};
      auto j = nlohmann::json::parse(*reply, nullptr, false);
      if (j.is_object() && j.value("id", 0) == 1) {
        auto v = j["result"]["result"]["value"];
        return v.is_string() ? v.get<std::string>() : std::string();
      }
    }
    return {};
  }
  fs::path profile_;
  std::uint16_t port_ = 0;
  std::string target_;
};

// One Wendro for every application case: starting it once keeps the suite short.
class ProgramInApps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XSession* session = suite_session();
    if (!session) return;
    keyboard_ = new Keyboard;
    dead_acute_ = map_spare_key(keyboard_->display(), XK_dead_acute);
    home_ = session->dir() / "apps";
    fs::path data = home_ / "data" / "com.wendro.app";
    fs::create_directories(data);
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    std::ofstream(data / "settings.json")
        << R"({"activeModelId":"parakeet-tdt-0.6b-v3","language":"en","hotkeyMode":"hold",)"
        << R"("hotkey":"Ctrl+Alt+Space","enhancementMode":"off","enhancementPrompt":"",)"
        << R"("autoStart":false,"theme":"system","idleUnloadSecs":0,"onboardingComplete":true})";
    std::ofstream(data / "snippets.json")
        << R"([{"id":"s1","trigger":"sig","title":"Signature","body":")" << kSignature << R"("},)"
        << R"({"id":"s2","trigger":"café","title":"Coffee","body":")" << kCoffee << R"("}])";
    fs::path models = data / "models" / "parakeet" / "tdt-0.6b-v3";
    fs::create_directories(models);
    fs::copy(fs::path(WENDRO_FIXTURES_DIR) / "parakeet" / "tdt", models,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    program_ = new Child;
    program_->start(XSession::program_command(), home_ / "stdout.log", session->program_env("apps"));
    started_ = wait_until(
        [] {
          std::string out = output();
          return out.find("Shortcut registered: true") != std::string::npos &&
                 out.find("Text expander: listening for /triggers") != std::string::npos;
        },
        60s);
    // The settings page registers the shortcuts once more when it has loaded; a shortcut held
    // across that would lose its release. Not every page needs to, so this only waits a while.
    wait_until([] { return count("Shortcut registered: true") >= 2; }, 30s);
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
    if (keyboard_ && dead_acute_) {
      KeySym none = 0;
      XChangeKeyboardMapping(keyboard_->display(), static_cast<int>(dead_acute_), 1, &none, 1);
      XSync(keyboard_->display(), 0);
    }
    delete keyboard_;
    keyboard_ = nullptr;
  }
  static std::string output() { return read_file(home_ / "stdout.log"); }
  static std::size_t count(const std::string& line) {
    std::string out = output();
    std::size_t n = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  }
  // Waits for one more `line` in the program's output than `before`: the paste is over (a terminal
  // must not get its Return before the expander's Backspaces).
  static bool wait_line(const std::string& line, std::size_t before,
                        std::chrono::milliseconds timeout) {
    return wait_until([&] { return count(line) > before; }, timeout);
  }
  // Reads back until `want` shows (an editor may take a moment to save).
  static bool read_until(App& app, Keyboard& kb, const std::string& want, std::string& got) {
    return wait_until([&] { return (got = app.read_back(kb)).find(want) != std::string::npos; },
                      60s);
  }

  // Dictation, the snippet (and the accented one typed with a dead key), each read back from the
  // application, with the user's two selections as they were after each paste.
  void dictate_and_expand(App& app, bool accented_trigger) {
    XSession& session = *suite_session();
    ASSERT_TRUE(started_) << output();
    Child child;
    ASSERT_TRUE(app.start(session, child));
    Windows windows;
    Window w = 0;
    ASSERT_TRUE(wait_until([&] { return (w = windows.find_class(app.window_class())) != 0; }, 60s))
        << app.window_class() << " did not show a window";
    ASSERT_TRUE(windows.activate(w));
    std::string missing = app.ready();
    ASSERT_EQ(missing, "");
    Keyboard& kb = *keyboard_;

    Child user_clipboard, user_primary;
    const std::string clipboard = "the user's clipboard in " + app.window_class();
    const std::string primary = "the user's selection in " + app.window_class();
    ASSERT_TRUE(own_selection(session, user_clipboard, "clipboard", clipboard));
    ASSERT_TRUE(own_selection(session, user_primary, "primary", primary));
    ASSERT_TRUE(windows.activate(w));
    auto selections_restored = [&] {
      return wait_until(
          [&] {
            return selection_text(session, "clipboard") == clipboard &&
                   selection_text(session, "primary") == primary;
          },
          60s);
    };

    const std::string pasted = "Auto-pasted successfully", expanded = "Text expander: expanded";
    std::size_t pastes = count(pasted);
    session.feed(speech());
    kb.down(XK_Control_L);
    kb.down(XK_Alt_L);
    kb.down(XK_space);
    std::this_thread::sleep_for(2500ms);  // speaking while the shortcut is held
    kb.up(XK_space);
    kb.up(XK_Alt_L);
    kb.up(XK_Control_L);
    std::string got;
    EXPECT_TRUE(wait_line(pasted, pastes, 60s)) << output();
    EXPECT_TRUE(read_until(app, kb, kDictated, got)) << "read back: " << got << "\n" << output();
    session.stop_feeding();
    EXPECT_TRUE(selections_restored())
        << "clipboard: " << selection_text(session, "clipboard").value_or("(none)")
        << ", primary: " << selection_text(session, "primary").value_or("(none)");

    std::size_t expansions = count(expanded);
    type_text(kb, " /sig ");
    EXPECT_TRUE(wait_line(expanded, expansions, 30s)) << output();
    EXPECT_TRUE(read_until(app, kb, kSignature, got)) << "read back: " << got << "\n" << output();
    EXPECT_EQ(got.find("/sig"), std::string::npos) << got;
    EXPECT_EQ(got.find("\x16"), std::string::npos) << "a ^V reached the application: " << got;
    EXPECT_TRUE(selections_restored());

    if (accented_trigger) {
      // The expander ignores typed keys for a moment after its paste, by design; a user pauses
      // before the next word anyway.
      std::this_thread::sleep_for(1s);
      expansions = count(expanded);
      type_text(kb, " /caf");
      tap_keycode(kb.display(), dead_acute_);
      type_text(kb, "e ");
      EXPECT_TRUE(wait_line(expanded, expansions, 30s)) << output();
      EXPECT_TRUE(read_until(app, kb, kCoffee, got)) << "read back: " << got << "\n" << output();
      EXPECT_EQ(got.find("/caf"), std::string::npos) << got;
      EXPECT_TRUE(selections_restored());

      // A click into the text between the slash and the rest of a trigger: the caret may have
      // moved, so nothing is expanded; the same trigger typed whole afterwards is.
      std::this_thread::sleep_for(1s);
      expansions = count(expanded);
      type_text(kb, " /si");
      XWindowAttributes a{};
      XGetWindowAttributes(windows.d, w, &a);
      XWarpPointer(windows.d, 0, w, 0, 0, 0, 0, a.width / 2, a.height / 2);
      XSync(windows.d, 0);
      XTestFakeButtonEvent(kb.display(), 1, 1, CurrentTime);
      XTestFakeButtonEvent(kb.display(), 1, 0, CurrentTime);
      XSync(kb.display(), 0);
      type_text(kb, "g ");
      std::this_thread::sleep_for(1s);  // had it expanded, the expander would listen again now
      type_text(kb, "/sig ");
      EXPECT_TRUE(wait_line(expanded, expansions, 30s)) << output();
      EXPECT_TRUE(read_until(app, kb, "/si", got)) << "read back: " << got;
      EXPECT_EQ(count(expanded), expansions + 1) << "the trigger split by the click was expanded";
    }
  }

  static inline Child* program_ = nullptr;
  static inline Keyboard* keyboard_ = nullptr;
  static inline unsigned int dead_acute_ = 0;
  static inline fs::path home_;
  static inline bool started_ = false;
};

TEST_F(ProgramInApps, GtkEditor) {
  REQUIRE_DESKTOP();
  Mousepad app;
  dictate_and_expand(app, /*accented_trigger=*/true);
}

TEST_F(ProgramInApps, Xterm) {
  REQUIRE_DESKTOP();
  Terminal app("XTerm", [](const std::string& shell) {
    return std::vector<std::string>{"xterm", "-geometry", "80x10", "-e", "sh", "-c", shell};
  });
  dictate_and_expand(app, /*accented_trigger=*/false);
}

TEST_F(ProgramInApps, VteTerminal) {
  REQUIRE_DESKTOP();
  Terminal app("Sakura", [](const std::string& shell) {
    return std::vector<std::string>{"sakura", "-x", "sh -c \"" + shell + "\""};
  });
  dictate_and_expand(app, /*accented_trigger=*/false);
}

// A terminal that pastes with Control+Shift+V only (Shift+Insert pastes its own selection).
TEST_F(ProgramInApps, KittyTerminal) {
  REQUIRE_DESKTOP();
  Terminal app("kitty", [](const std::string& shell) {
    return std::vector<std::string>{"kitty", "-o", "allow_remote_control=no", "sh", "-c", shell};
  });
  dictate_and_expand(app, /*accented_trigger=*/false);
}

TEST_F(ProgramInApps, Chromium) {
  REQUIRE_DESKTOP();
  Chromium app;
  dictate_and_expand(app, /*accented_trigger=*/false);
}

}  // namespace
}  // namespace wendro::desktop_testing
