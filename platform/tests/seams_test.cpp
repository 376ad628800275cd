// The helpers and real Linux backends of the seams: which addresses may be opened and how they
// reach the opener, accelerator texts, the XDG autostart entry, the port setting.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <set>

#include <gtest/gtest.h>

#include "platform/fake/fakes.h"
#include "platform/linux/linux_backends.h"
#include "platform/platform.h"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;

// Checks the platform helpers as plain functions and the Linux backends against real files, child
// processes and environment variables. ScratchDir and EnvSetting keep those effects inside one
// test: the first removes its directory and the second puts its variable back when the scope ends.
// Destruction runs in reverse order, so a variable that points into a scratch directory is
// declared after it and restored first. The shortcut and URL tests also use the fakes, to see what
// gets past a check.
class ScratchDir {
 public:
  ScratchDir() {
    // A writable array, because mkdtemp replaces the X characters in place; the member then copies
    // the resulting path before the array ends.
    char tmpl[] = "/tmp/wendro-seams-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() { fs::remove_all(path); }
  fs::path path;
};

// Holds a variable at a value, or unset when the value is null, for the life of the object. The
// environment belongs to the whole process, so without the restore a later test would see the
// change.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, since setenv and unsetenv may invalidate the pointer
    // that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvSetting() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  // Empty when the variable did not exist before, which differs from a variable that was set to an
  // empty text.
  std::optional<std::string> old_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WebUrlTest, OnlyHttpAndHttpsAddressesPass) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/docs", true},
      {"http://127.0.0.1:8080/a?b=c#d", true},
      {"HTTPS://Example.com", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-h", false},                    // would be read as an option by an opener
      {"--help https://x.com", false},  // no white space
      {"https://", false},
      {"https:///path", false},
      {"ftp://example.com", false},
      {"", false},
      {"https://example.com/\nsecond", false},
  };
  for (const auto& c : cases) {
    Status s = check_web_url(c.url);
    EXPECT_EQ(s.ok(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_NE(s.error().find("only http and https"), std::string::npos);
    }
  }
  FakeUrlOpener opener;
  EXPECT_FALSE(open_web_url(opener, "file:///etc/passwd").ok());
  EXPECT_TRUE(open_web_url(opener, "https://example.com").ok());
  EXPECT_EQ(opener.attempted(), std::vector<std::string>{"https://example.com"})
      << "a refused address never reaches the opener";
}

TEST(SpawnUrlOpenerTest, PassesTheAddressAsOneArgumentWithoutAShell) {
  ScratchDir dir;
  fs::path log = dir.path / "args";
  fs::path opener = dir.path / "opener";
  {
    // The inner scope closes the stream before the script is run. Otherwise its text could still
    // be in the buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream s(opener);
    // The script logs each argument in brackets on a line of its own, so an address split in two
    // would show as two lines. It ends with status 4 when the address contains "fail".
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << log.string()
      << "'; done\ncase \"$1\" in *fail*) exit 4;; esac\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  SpawnUrlOpener o(opener.string());
  // A shell would expand the $(...) and the backquotes and split at the blank, ';', '&' and '|'.
  // The log must show the text unchanged, and the file that touch would create must not exist.
  const std::string tricky = "https://example.com/?q=$(touch " + (dir.path / "pwned").string() +
                             ")&x=`id`;echo hi|cat";
  ASSERT_TRUE(o.open(tricky).ok());
  EXPECT_EQ(read(log), "[" + tricky + "]\n");
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));

  Status failed = o.open("https://example.com/fail");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("exit status 4"), std::string::npos) << failed.error();

  // A program that cannot be started is reported differently from one that ran and returned a
  // failure status.
  Status missing = SpawnUrlOpener((dir.path / "no-such-opener").string()).open("https://x.org");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("Failed to run"), std::string::npos) << missing.error();
}

TEST(AcceleratorTest, OneCanonicalFormPerShortcut) {
  struct Case {
    const char* in;
    const char* out;  // "" for an error
  };
  // Modifier aliases, letter case, order and blanks all end in one spelling. In "Ctrl++" the last
  // plus is the key itself. The errors are an empty text, a missing key, modifiers alone and two
  // keys.
  const Case cases[] = {
      {"Alt+Space", "Alt+Space"},
      {"space+alt", "Alt+Space"},
      {"Cmd+Shift+k", "Shift+Super+K"},
      {"Command+Option+Control+F1", "Ctrl+Alt+Super+F1"},
      {" Ctrl + Shift + Space ", "Ctrl+Shift+Space"},
      {"Ctrl++", "Ctrl++"},
      {"", ""},
      {"Alt+", ""},
      {"Alt+Shift", ""},
      {"A+B", ""},
  };
  for (const auto& c : cases) {
    auto r = normalize_accelerator(c.in);
    if (*c.out) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_FALSE(r.ok()) << c.in << " gave " << (r.ok() ? *r : "");
    }
  }
}

TEST(FakeShortcutsTest, EdgesReachTheHandlerAndRefusalsAreReported) {
  // Built without a shell: the edges are compared below with no queue run in between, so the
  // handler must be called within press and release.
  FakeGlobalShortcuts shortcuts(nullptr);
  std::vector<ShortcutState> edges;
  ASSERT_TRUE(shortcuts.register_shortcut("Alt+Space", [&](ShortcutState s) { edges.push_back(s); })
                  .ok());
  // The same shortcut in another order and case counts as a duplicate.
  EXPECT_FALSE(shortcuts.register_shortcut("space+ALT", [](ShortcutState) {}).ok());
  shortcuts.refuse("Alt+T");
  EXPECT_FALSE(shortcuts.register_shortcut("Alt+T", [](ShortcutState) {}).ok());
  ASSERT_TRUE(shortcuts.press("alt+space").ok());
  ASSERT_TRUE(shortcuts.release("Alt+Space").ok());
  EXPECT_FALSE(shortcuts.press("Alt+T").ok());
  EXPECT_EQ(edges, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
  ASSERT_TRUE(shortcuts.unregister_all().ok());
  EXPECT_FALSE(shortcuts.is_registered("Alt+Space"));
}

TEST(XdgLaunchAtLoginTest, EnableWritesAnEntryDisableRemovesIt) {
  ScratchDir dir;
  // Sends the entry into the scratch directory, away from the user's own autostart directory.
  EnvSetting config("XDG_CONFIG_HOME", dir.path.c_str());
  XdgLaunchAtLogin login("Wendro", "/opt/My Apps/wendro");
  EXPECT_EQ(login.entry_path(), dir.path / "autostart" / "Wendro.desktop");
  EXPECT_FALSE(*login.is_enabled());
  EXPECT_TRUE(login.disable().ok()) << "no entry is no error";

  ASSERT_TRUE(login.enable().ok());
  std::string entry = read(login.entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  // The leading line break in the searched text makes sure that the key starts its line.
  EXPECT_NE(entry.find("\nName=Wendro\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/wendro\"\n"), std::string::npos) << entry;
  EXPECT_TRUE(*login.is_enabled());
  ASSERT_TRUE(login.enable().ok()) << "enabling twice keeps one entry";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "autostart"), {}), 1);

  ASSERT_TRUE(login.disable().ok());
  EXPECT_FALSE(*login.is_enabled());
}

TEST(XdgLaunchAtLoginTest, TheExecValueQuotesAndEscapesThePath) {
  EXPECT_EQ(desktop_exec_value("/usr/bin/wendro"), "\"/usr/bin/wendro\"");
  // '$' and '"' get a backslash inside the quotes, and every backslash is doubled again by the
  // string escaping of the entry; '%' would start a field code.
  EXPECT_EQ(desktop_exec_value("/a$b\"c"), R"("/a\\$b\\"c")");
  EXPECT_EQ(desktop_exec_value("/100%/w"), "\"/100%%/w\"");
  // One backslash becomes two by the quoting and four by the string escaping.
  EXPECT_EQ(desktop_exec_value("/a\\b"), R"("/a\\\\b")");
}

// The port was one for the whole machine: a second user's start ended with "Address already in
// use". Each user has one of their own; the machine's first user keeps the one there was.
TEST(PortSettingTest, EachUserHasAPortOfTheirOwn) {
  EXPECT_EQ(user_port(1000), kDefaultPort);
  EXPECT_EQ(user_port(1001), kDefaultPort + 1);
  std::set<std::uint16_t> ports;
  // Only these sample ids are shown to differ; with 2048 ports at most, not every possible id can
  // have a distinct one.
  for (unsigned uid : {0u, 1000u, 1001u, 1002u, 1500u, 2999u, 65534u}) {
    std::uint16_t p = user_port(uid);
    EXPECT_GE(p, kDefaultPort) << uid;
    EXPECT_LT(p, kDefaultPort + 2048) << uid;
    EXPECT_TRUE(ports.insert(p).second) << uid << " shares port " << p;
  }
  // Close to the top of a 32-bit unsigned id, where the port must still stay inside the range and
  // not wrap around.
  EXPECT_LT(user_port(4294967294u), kDefaultPort + 2048);
}

TEST(PortSettingTest, WendroPortChoosesThePort) {
  {
    EnvSetting unset("WENDRO_PORT", nullptr);
    // An unset variable is a success that holds no port, not an error.
    EXPECT_EQ(*port_from_environment(), std::nullopt);
  }
  // 0 must come back as a given port and not be taken for an unset variable; 65535 is the largest
  // that fits 16 bits.
  for (auto [value, port] : {std::pair{"0", 0}, {"8123", 8123}, {"65535", 65535}}) {
    EnvSetting env("WENDRO_PORT", value);
    EXPECT_EQ(*port_from_environment(), std::optional<std::uint16_t>(port)) << value;
  }
  // One past the largest port, a sign, trailing text, a leading blank and too many digits. The
  // whole text must be a number in range, and the error quotes the bad value.
  for (const char* bad : {"65536", "-1", "80x", " 80", "123456"}) {
    EnvSetting env("WENDRO_PORT", bad);
    auto r = port_from_environment();
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().find(bad), std::string::npos);
  }
}

}  // namespace
}  // namespace wendro::platform
