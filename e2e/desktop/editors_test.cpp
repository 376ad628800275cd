// Wendro against what the rest of the desktop suite leaves out: editors that do not paste with
// Control+V (gvim, emacs) and a Swing text field, the selection read aloud from terminals and a GTK editor with no key
// sent to them, keys the user types on while a snippet expands, and clipboard owners that are
// slow, hostile or large. The user's keys come from the server's own keyboard device, not XTEST,
// as a real keyboard's do.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>

#include "platform/linux/x11_clipboard_linux.h"
// clang-format off
// The session's header brings X11's macros: after every header of ours.
#include "e2e/desktop/x_session.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include "e2e/desktop/test_window.h"
// clang-format on

namespace wendro::desktop_testing {
namespace {

constexpr const char* kDictated = "the cat sat on the mat.";
constexpr const char* kSignature = "Kind regards, Ana";

// ---------------------------------------------------------------- the session's pieces

// The program's session: started before the first case, ended at exit.
std::string g_why;
XSession* start_session() {
  static std::unique_ptr<XSession> session = [] {
    auto s = std::make_unique<XSession>();
    g_why = s->start();
    return g_why.empty() ? std::move(s) : nullptr;
  }();
  suite_session() = session.get();
  return session.get();
}
XSession* g_session = nullptr;

#define REQUIRE_EDITORS_SESSION()                                      \
  do {                                                                 \
    if (!g_session) GTEST_SKIP() << "no desktop session: " << g_why;   \
  } while (0)

// The keyboard the server itself has (Xvfb's), pressed through XTEST's device events: to the X
// server these are a real keyboard's keys, not the XTEST device's.
class UserKeyboard {
 public:
  UserKeyboard() : d_(XOpenDisplay(nullptr)) {
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
    for (int i = 0; i < n && !device_; ++i)
      if (info[i].use == XISlaveKeyboard && !std::string_view(info[i].name).ends_with("XTEST keyboard"))
        device_ = XOpenDevice(d_, static_cast<XID>(info[i].deviceid));
    if (info) XIFreeDeviceInfo(info);
  }
  ~UserKeyboard() {
    if (device_) XCloseDevice(d_, device_);
    XCloseDisplay(d_);
  }
  bool ok() const { return device_ != nullptr; }
  void key(KeySym sym, bool down) {
    XTestFakeDeviceKeyEvent(d_, device_, XKeysymToKeycode(d_, sym), down ? 1 : 0, nullptr, 0, 0);
    XSync(d_, 0);
  }
  // Lower-case letters, space, '/', '.' and ','.
  void type(const std::string& text) {
    for (char c : text) {
      KeySym sym = c == ' ' ? XK_space : c == '/' ? XK_slash : c == '.' ? XK_period
                 : c == ',' ? XK_comma : static_cast<KeySym>(static_cast<unsigned char>(c));
      key(sym, true);
      key(sym, false);
    }
  }

 private:
  Display* d_;
  XDevice* device_ = nullptr;
};

// The window that owns a selection now.
Window owner_of(Windows& windows, const char* selection) {
  return XGetSelectionOwner(windows.d, XInternAtom(windows.d, selection, 0));
}

// The left button clicked `times` times at a point of `w`.
void click(Windows& windows, Window w, int x, int y, int times) {
  XWarpPointer(windows.d, 0, w, 0, 0, 0, 0, x, y);
  for (int i = 0; i < times; ++i) {
    XTestFakeButtonEvent(windows.d, 1, 1, CurrentTime);
    XTestFakeButtonEvent(windows.d, 1, 0, CurrentTime);
  }
  XSync(windows.d, 0);
}

// Presses a chord on the XTEST keyboard: the modifiers, the key, and up in reverse.
void press_chord(Keyboard& kb, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) kb.down(k);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) kb.up(*it);
}

// The text of a selection in one target as xclip reads it; none when xclip gets nothing.
std::optional<std::string> selection_as(const XSession& session, const std::string& selection,
                                        const std::string& target) {
  static std::atomic<int> n{0};
  fs::path out = session.dir() / ("as-" + std::to_string(++n) + ".txt");
  Child xclip;
  if (!xclip.start({"xclip", "-o", "-selection", selection, "-t", target}, out, session.env()))
    return std::nullopt;
  if (xclip.wait(10s) != 0) return std::nullopt;
  return read_file(out);
}

// A clipboard owner that is an ordinary application, only slow: it never answers, or it starts
// an incremental transfer and sends no piece.
class SlowOwner {
 public:
  enum class Kind { NeverAnswers, StallsInIncr };
  explicit SlowOwner(Kind kind) : kind_(kind), d_(XOpenDisplay(nullptr)) {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", 0);
    XSetSelectionOwner(d_, clipboard_, w_, CurrentTime);
    XSync(d_, 0);
    if (kind_ == Kind::StallsInIncr) thread_ = std::thread([this] { serve(); });
  }
  ~SlowOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  bool owns() { return XGetSelectionOwner(d_, clipboard_) == w_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    Atom incr = XInternAtom(d_, "INCR", 0);
    while (!stop_) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type != SelectionRequest) continue;
        ++requests_;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        long size = 1 << 20;
        XChangeProperty(d_, req.requestor, req.property, incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.property = req.property;
        reply.xselection.time = req.time;
        XSendEvent(d_, req.requestor, 0, 0, &reply);
        XFlush(d_);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }

  Kind kind_;
  Display* d_;
  Window w_ = 0;
  Atom clipboard_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
};

std::vector<std::int16_t> spoken_sentence() {
  std::vector<std::int16_t> pcm;
  SF_INFO info{};
  std::string path = std::string(WENDRO_SAMPLES_DIR) + "/jfk.wav";
  if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
    if (info.samplerate == 16000 && info.channels == 1) {
      pcm.resize(static_cast<std::size_t>(info.frames));
      sf_read_short(f, pcm.data(), info.frames);
      pcm.resize(std::min<std::size_t>(pcm.size(), 16000 * 3));
    }
    sf_close(f);
  }
  return pcm;
}

// ---------------------------------------------------------------- the applications

// One application: how it starts, its window class, and how to read back what it holds.
struct Editor {
  std::string name;
  std::string window_class;
  std::string program;  // what must be installed
  std::function<std::vector<std::string>(const fs::path& file)> argv;
  // Keys that make it write its text to the file, and leave it as it was for more typing.
  std::function<void(Keyboard&)> save;
};

// Keys the user types into a program at its prompt (":" for vim's commands).
void type_keys(Keyboard& kb, const std::string& text) {
  for (char c : text) {
    if (c == ':') {
      kb.down(XK_Shift_L);
      kb.tap(XK_semicolon);
      kb.up(XK_Shift_L);
    } else {
      type_text(kb, std::string(1, c));
    }
  }
}

const Editor kGvim{"gvim", "Gvim", "gvim",
                   [](const fs::path& file) {
                     // Debian's configuration, as installed: a home without a vimrc of its own.
                     return std::vector<std::string>{"gvim", "-f", "-n", file.string(), "-c",
                                                     "startinsert"};
                   },
                   [](Keyboard& kb) {
                     kb.tap(XK_Escape);
                     type_keys(kb, ":w");
                     kb.tap(XK_Return);
                     type_keys(kb, "a");
                   }};

const Editor kEmacs{"emacs", "Emacs", "emacs",
                    [](const fs::path& file) {
                      return std::vector<std::string>{"emacs", "-Q", "--no-splash", file.string()};
                    },
                    [](Keyboard& kb) {
                      press_chord(kb, {XK_Control_L, XK_x});
                      press_chord(kb, {XK_Control_L, XK_s});
                    }};

// A Swing text area that writes its text to the file at every change.
constexpr const char* kSwingNote = R"(import javax.swing.*;
import javax.swing.event.*;
import java.nio.file.*;

public class Note {
  public static void main(String[] args) throws Exception {
    Path out = Paths.get(args[0]);
    SwingUtilities.invokeAndWait(() -> {
      JFrame frame = new JFrame("Swing note");
      JTextArea area = new JTextArea(10, 40);
      area.getDocument().addDocumentListener(new DocumentListener() {
        void save() { try { Files.writeString(out, area.getText()); } catch (Exception e) {} }
        public void insertUpdate(DocumentEvent e) { save(); }
        public void removeUpdate(DocumentEvent e) { save(); }
        public void changedUpdate(DocumentEvent e) { save(); }
      });
      frame.add(new JScrollPane(area));
      frame.pack();
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      frame.setVisible(true);
      area.requestFocusInWindow();
    });
  }
}
)";

const Editor kSwing{"swing", "Note", "javac",
                    [](const fs::path& file) {
                      const fs::path dir = file.parent_path() / "swing-note";
                      fs::create_directories(dir);
                      std::ofstream(dir / "Note.java") << kSwingNote;
                      return std::vector<std::string>{
                          "sh", "-c",
                          "javac -d \"$1\" \"$1/Note.java\" && exec java -cp \"$1\" Note \"$2\"",
                          "sh", dir.string(), file.string()};
                    },
                    [](Keyboard&) {}};  // it writes its file itself

// The environment of an application with a home of its own.
std::map<std::string, std::string> home_env(XSession& session, const std::string& name) {
  fs::create_directories(session.dir() / ("home-" + name) / "run");
  fs::permissions(session.dir() / ("home-" + name) / "run", fs::perms::owner_all);
  auto env = session.env("home-" + name);
  env["GSETTINGS_BACKEND"] = "memory";
  return env;
}

// ---------------------------------------------------------------- the program

// One Wendro for the file's program cases, with shortcuts of its own that the suite's window
// manager leaves free: dictation on Control+Shift+F8 (held), read-aloud on Control+Shift+F9.
class ProgramInEditors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_session) return;
    keyboard_ = new Keyboard;
    home_ = g_session->dir() / "editors";
    fs::path data = home_ / "data" / "com.wendro.app";
    fs::create_directories(data);
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    std::ofstream(data / "settings.json")
        << R"({"activeModelId":"parakeet-tdt-0.6b-v3","language":"en","hotkeyMode":"hold",)"
        << R"("hotkey":"Ctrl+Shift+F8","ttsHotkey":"Ctrl+Shift+F9","ttsEnabled":true,)"
        << R"("commandEnabled":false,"enhancementMode":"off","enhancementPrompt":"",)"
        << R"("autoStart":false,"theme":"system","idleUnloadSecs":0,"onboardingComplete":true})";
    std::ofstream(data / "snippets.json")
        << R"([{"id":"s1","trigger":"sig","title":"Signature","body":")" << kSignature << R"("}])";
    const fs::path fixtures(WENDRO_FIXTURES_DIR);
    for (auto [from, to] : {std::pair{fixtures / "parakeet" / "tdt",
                                      data / "models" / "parakeet" / "tdt-0.6b-v3"},
                            std::pair{fixtures / "kokoro" / "model",
                                      data / "models" / "kokoro" / "v1-0-q8f16"}}) {
      fs::create_directories(to);
      fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    program_ = new Child;
    program_->start(XSession::program_command(), home_ / "stdout.log", g_session->program_env("editors"));
    started_ = wait_until(
        [] {
          return count("Shortcut registered: true") > 0 && count("TTS shortcut registered") > 0 &&
                 count("Text expander: listening for /triggers") > 0;
        },
        60s);
    // The settings page registers the shortcuts once more when it has loaded; a shortcut held
    // across that would lose its release. Not every page needs to, so this only waits a while.
    wait_until([] { return count("Shortcut registered: true") >= 2; }, 30s);
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
    delete keyboard_;
    keyboard_ = nullptr;
  }
  void SetUp() override {
    if (!g_session) GTEST_SKIP() << "no desktop session: " << g_why;
    ASSERT_TRUE(started_) << output();
  }

  static std::string output() { return read_file(home_ / "stdout.log"); }
  static std::size_t count(const std::string& line) {
    std::string out = output();
    std::size_t n = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  }
  static bool wait_more(const std::string& line, std::size_t before,
                        std::chrono::milliseconds timeout = 30s) {
    return wait_until([&] { return count(line) > before; }, timeout);
  }
  static void read_aloud_key() {
    press_chord(*keyboard_, {XK_Control_L, XK_Shift_L, XK_F9});
  }
  // Nothing is spoken once this returns: a press with nothing selected in front stops a speech
  // that plays, or reads nothing; a speech still being prepared may start after a stop, so the
  // presses go on until one reads nothing.
  static void silence() {
    TestWindow quiet("Wendro Quiet Window");
    ASSERT_TRUE(quiet.focus());
    for (int press = 0; press < 10; ++press) {
      const std::size_t stopped = count("TTS stopped via hotkey"),
                        nothing = count("No text selected, nothing to speak");
      read_aloud_key();
      ASSERT_TRUE(wait_until(
          [&] {
            return count("TTS stopped via hotkey") > stopped ||
                   count("No text selected, nothing to speak") > nothing;
          },
          30s))
          << output();
      if (count("No text selected, nothing to speak") > nothing) return;
    }
    FAIL() << "the speech did not stop\n" << output();
  }
  // Types the trigger and waits for the expansion's log line.
  static bool expand_signature() {
    const std::size_t before = count("Text expander: expanded");
    type_text(*keyboard_, " /sig ");
    return wait_more("Text expander: expanded", before);
  }

  static inline Child* program_ = nullptr;
  static inline Keyboard* keyboard_ = nullptr;
  static inline fs::path home_;
  static inline bool started_ = false;
};

// ---------------------------------------------------------------- paste into gvim and emacs

// Control+V is "insert the next key literally" in gvim's insert mode and scrolls in emacs; both
// paste with Shift+Insert (gvim the PRIMARY selection, emacs the clipboard), and a paste owns both.
// A Swing text field pastes the clipboard with it too.
TEST_F(ProgramInEditors, DictationAndSnippetsLandInGvimAndEmacs) {
  XSession& session = *g_session;
  Keyboard& kb = *keyboard_;
  for (const Editor* editor : {&kGvim, &kEmacs, &kSwing}) {
    SCOPED_TRACE(editor->name);
    if (system(("command -v " + editor->program + " >/dev/null").c_str()) != 0) {
      ADD_FAILURE() << editor->name << " is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    const fs::path file = session.dir() / (editor->name + "-note.txt");
    std::ofstream(file).close();
    Child app;
    ASSERT_TRUE(app.start(editor->argv(file), session.dir() / (editor->name + ".log"),
                          home_env(session, editor->name)));
    Windows screen;
    Window w = 0;
    ASSERT_TRUE(wait_until([&] { return (w = screen.find_class(editor->window_class)) != 0; }, 60s));
    ASSERT_TRUE(screen.activate(w));
    // What the editor holds, saved by its own keys: once the file shows `want`.
    std::string saved;
    auto holds = [&](const std::string& want) {
      return wait_until(
          [&] {
            if ((saved = read_file(file)).find(want) != std::string::npos) return true;
            const auto before = fs::last_write_time(file);
            editor->save(kb);
            wait_until([&] { return fs::last_write_time(file) != before; }, 5s);
            return (saved = read_file(file)).find(want) != std::string::npos;
          },
          30s);
    };
    // The editor is ready for keys once a typed word is saved.
    type_text(kb, "note ");
    ASSERT_TRUE(holds("note")) << saved;

    Child user_clipboard, user_primary;
    ASSERT_TRUE(own_selection(session, user_clipboard, "clipboard", "the user's clipboard"));
    ASSERT_TRUE(own_selection(session, user_primary, "primary", "the user's selection"));
    ASSERT_TRUE(screen.activate(w));

    const std::size_t pastes = count("Auto-pasted successfully");
    session.feed(spoken_sentence());
    kb.down(XK_Control_L);
    kb.down(XK_Shift_L);
    kb.down(XK_F8);
    std::this_thread::sleep_for(2500ms);  // speaking while the shortcut is held
    kb.up(XK_F8);
    kb.up(XK_Shift_L);
    kb.up(XK_Control_L);
    EXPECT_TRUE(wait_more("Auto-pasted successfully", pastes, 60s)) << output();
    session.stop_feeding();
    EXPECT_TRUE(holds(kDictated)) << "saved: " << saved;

    ASSERT_TRUE(expand_signature()) << output();
    EXPECT_TRUE(holds(kSignature)) << "saved: " << saved;
    EXPECT_EQ(saved.find("/sig"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\x16"), std::string::npos) << "a ^V reached the editor: " << saved;
    EXPECT_EQ(saved.find("\x1b"), std::string::npos) << "an Escape was inserted: " << saved;
    EXPECT_TRUE(wait_until(
        [&] {
          return selection_text(session, "clipboard") == "the user's clipboard" &&
                 selection_text(session, "primary") == "the user's selection";
        },
        10s));
  }
}

// ---------------------------------------------------------------- the selection read aloud

// The selection is read where X offers it, as PRIMARY: no key reaches the application, so a
// terminal's program goes on (Control+C would interrupt it) and keeps the line typed so far.
TEST_F(ProgramInEditors, ReadAloudReadsTheSelectionAndSendsTheApplicationNoKey) {
  XSession& session = *g_session;
  Keyboard& kb = *keyboard_;
  struct Case {
    const char* name;
    const char* window_class;
    bool terminal;  // runs `cat` into a file; else a GTK editor with its own file
    std::function<std::vector<std::string>(const std::string& shell)> argv;
  };
  const Case cases[] = {
      {"xterm", "XTerm", true,
       [](const std::string& shell) {
         return std::vector<std::string>{"xterm", "-geometry", "80x10", "-e", "sh", "-c", shell};
       }},
      {"alacritty", "Alacritty", true,
       [](const std::string& shell) {
         return std::vector<std::string>{"alacritty", "-e", "sh", "-c", shell};
       }},
      {"mousepad", "Mousepad", false,
       [&](const std::string&) {
         return std::vector<std::string>{"mousepad", "--disable-server",
                                         (session.dir() / "read-aloud-note.txt").string()};
       }},
  };
  const std::string line = "one. two. three.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    silence();
    const fs::path typed = session.dir() / (std::string(c.name) + "-typed.txt");
    std::ofstream(typed).close();
    Child app;
    ASSERT_TRUE(app.start(c.argv("exec cat > '" + typed.string() + "'"),
                          session.dir() / (std::string(c.name) + ".log"), home_env(session, c.name)));
    Windows screen;
    Window w = 0;
    ASSERT_TRUE(wait_until([&] { return (w = screen.find_class(c.window_class)) != 0; }, 60s));
    ASSERT_TRUE(screen.activate(w));
    Child user_clipboard;
    ASSERT_TRUE(own_selection(session, user_clipboard, "clipboard", "The user's clipboard."));
    ASSERT_TRUE(screen.activate(w));

    // The line typed so far, selected as a user selects it: three clicks on it in a terminal,
    // Shift+Home in the editor.
    type_text(kb, line);
    bool selected = false;
    for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
      // Attempts apart by more than a double-click's time, so three clicks stay three.
      if (c.terminal)
        click(screen, w, 30, 8, 3);
      else
        press_chord(kb, {XK_Shift_L, XK_Home});
      selected = wait_until(
          [&] {
            auto primary = selection_text(session, "primary");
            return primary && primary->find(line) != std::string::npos;
          },
          3s);
    }
    ASSERT_TRUE(selected) << "the line was not selected";

    const std::size_t read = count("Split text into 3 sentence(s)"),
                      nothing = count("No text selected, nothing to speak");
    read_aloud_key();
    EXPECT_TRUE(wait_more("Split text into 3 sentence(s)", read, 60s)) << output();
    EXPECT_EQ(count("No text selected, nothing to speak"), nothing);
    EXPECT_EQ(selection_text(session, "clipboard"), "The user's clipboard.");

    if (c.terminal) {
      // The program still runs and has the line: Return hands it over.
      kb.tap(XK_Return);
      EXPECT_TRUE(wait_until([&] { return read_file(typed) == line + "\n"; }, 10s))
          << "cat received: \"" << read_file(typed) << "\"";
      EXPECT_TRUE(app.running()) << "the terminal ended";
    }
  }
  silence();
}

// Nothing selected in front: nothing is read, neither the clipboard another application owns nor
// a selection another application made earlier, and the clipboard keeps its owner.
TEST_F(ProgramInEditors, ReadAloudWithoutASelectionReadsNothingAndLeavesTheClipboard) {
  XSession& session = *g_session;
  silence();
  Child user_clipboard, other_selection;
  ASSERT_TRUE(own_selection(session, user_clipboard, "clipboard",
                            "The user's clipboard. It has two sentences."));
  ASSERT_TRUE(own_selection(session, other_selection, "primary", "Selected elsewhere. Long ago."));
  const fs::path file = session.dir() / "nothing-selected.txt";
  std::ofstream(file) << "Nothing here is selected.\n";
  Child app;
  ASSERT_TRUE(app.start({"mousepad", "--disable-server", file.string()},
                        session.dir() / "mousepad-nothing.log", home_env(session, "mousepad")));
  Windows screen;
  Window w = 0;
  ASSERT_TRUE(wait_until([&] { return (w = screen.find_class("Mousepad")) != 0; }, 60s));
  ASSERT_TRUE(screen.activate(w));
  const Window clipboard_owner = owner_of(screen, "CLIPBOARD");

  const std::size_t nothing = count("No text selected, nothing to speak"),
                    read = count("Split text into");
  read_aloud_key();
  EXPECT_TRUE(wait_more("No text selected, nothing to speak", nothing)) << output();
  EXPECT_EQ(count("Split text into"), read) << output();
  EXPECT_EQ(owner_of(screen, "CLIPBOARD"), clipboard_owner) << "the clipboard changed hands";
  EXPECT_EQ(selection_text(session, "clipboard"), "The user's clipboard. It has two sentences.");
  EXPECT_EQ(selection_text(session, "primary"), "Selected elsewhere. Long ago.");
}

// ---------------------------------------------------------------- typing on after a trigger

// The user's keys during an expansion wait for it: they land after the snippet, in the order
// typed, and none is shifted by the paste's Shift.
TEST_F(ProgramInEditors, KeysTypedDuringAnExpansionFollowItUnshifted) {
  UserKeyboard user;
  ASSERT_TRUE(user.ok()) << "the server has no keyboard of its own";
  TestWindow editor;
  ASSERT_TRUE(editor.focus());
  const std::size_t before = count("Text expander: expanded");
  const std::size_t erased = editor.backspaces();
  user.type(" /sig ");
  // The expansion has begun once its first Backspace arrived (a text still arriving is shorter
  // too); the user types on from there.
  ASSERT_TRUE(editor.wait_backspaces(erased + 1, 30s)) << editor.text();
  user.type("go on, ");
  user.key(XK_Shift_L, true);
  user.type("x");
  user.key(XK_Shift_L, false);
  user.type("y");
  const std::string want = std::string(" ") + kSignature + "go on, Xy";
  EXPECT_TRUE(wait_more("Text expander: expanded", before)) << output();
  EXPECT_TRUE(editor.wait_text(want, 10s)) << "got: \"" << editor.text() << "\"";
  EXPECT_EQ(editor.text(), want);
}

// ---------------------------------------------------------------- slow and large owners

// A clipboard that cannot be read holds no previous text: the snippet is pasted, and the
// clipboard keeps it (there was nothing to put back).
TEST_F(ProgramInEditors, AClipboardOwnerThatNeverAnswersStopsNoPaste) {
  XSession& session = *g_session;
  for (auto kind : {SlowOwner::Kind::NeverAnswers, SlowOwner::Kind::StallsInIncr}) {
    SCOPED_TRACE(kind == SlowOwner::Kind::NeverAnswers ? "never answers" : "stalls in INCR");
    SlowOwner owner(kind);
    ASSERT_TRUE(owner.owns());
    TestWindow editor;
    ASSERT_TRUE(editor.focus());
    const std::size_t failed = count("paste failed");
    ASSERT_TRUE(expand_signature()) << output();
    EXPECT_TRUE(editor.wait_text(kSignature, 10s)) << "got: \"" << editor.text() << "\"";
    EXPECT_EQ(count("paste failed"), failed) << output();
    EXPECT_EQ(selection_text(session, "clipboard"), kSignature);
    if (kind == SlowOwner::Kind::StallsInIncr) {
      EXPECT_GE(owner.requests(), 1);
    }
  }
}

// A text larger than one request goes back to the clipboard as it was read, byte for byte.
TEST_F(ProgramInEditors, ASixteenMebibyteClipboardComesBackWhole) {
  XSession& session = *g_session;
  std::string big;
  big.reserve(16u << 20);
  for (std::size_t i = 0; big.size() < (16u << 20); ++i)
    big += "line " + std::to_string(i) + " of the user's large clipboard, é ü\n";
  big.resize(16u << 20);
  while ((static_cast<unsigned char>(big.back()) & 0xC0) == 0x80 ||
         static_cast<unsigned char>(big.back()) >= 0xC0)
    big.pop_back();  // ends on a whole character
  Child user_clipboard;
  ASSERT_TRUE(own_selection(session, user_clipboard, "clipboard", big));
  TestWindow editor;
  ASSERT_TRUE(editor.focus());
  ASSERT_TRUE(expand_signature()) << output();
  EXPECT_TRUE(editor.wait_text(kSignature, 10s)) << "got: \"" << editor.text() << "\"";
  std::optional<std::string> back;
  EXPECT_TRUE(wait_until([&] { return (back = selection_text(session, "clipboard")) == big; }, 30s))
      << "read back " << (back ? std::to_string(back->size()) + " bytes" : "nothing") << " of "
      << big.size();
}

// ---------------------------------------------------------------- text targets

// STRING is Latin-1: served converted, and offered only for a text that converts.
TEST(X11ClipboardTargets, StringIsLatin1AndOfferedOnlyWhenTheTextConverts) {
  REQUIRE_EDITORS_SESSION();
  XSession& session = *g_session;
  auto clip = platform::X11Clipboard::open();
  ASSERT_TRUE(clip) << clip.error();
  struct Case {
    const char* text;
    std::optional<std::string> latin1;  // none: not offered as STRING
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xC3\xBC\xC3\xBF", std::string("caf\xE9 \xFC\xFF")},
      {"plain", std::string("plain")},
      {"\xE2\x82\xAC 5 and \xE6\x97\xA5\xE6\x9C\xAC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE((*clip)->set_text(c.text));
    EXPECT_EQ(selection_as(session, "clipboard", "UTF8_STRING"), c.text);
    auto targets = selection_as(session, "clipboard", "TARGETS");
    ASSERT_TRUE(targets);
    std::istringstream lines(*targets);
    bool offered = false;
    for (std::string name; std::getline(lines, name);) offered = offered || name == "STRING";
    EXPECT_EQ(offered, c.latin1.has_value()) << *targets;
    auto as_string = selection_as(session, "clipboard", "STRING");
    if (c.latin1) {
      EXPECT_EQ(as_string, c.latin1);
    } else {
      EXPECT_EQ(as_string.value_or(""), "") << "refused, not served as UTF-8";
    }
  }
}

}  // namespace
}  // namespace wendro::desktop_testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The test's own connections meet refusals (a window gone before its reply); Xlib's default
  // handler would end the process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  wendro::desktop_testing::g_session = wendro::desktop_testing::start_session();
  return RUN_ALL_TESTS();
}
