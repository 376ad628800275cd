// What the X11 backends decide without an X server: the names of known applications, the
// permission answers of a Linux desktop, and the shortcut texts X11 has no key for.
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/fake/fake_audio_host.h"
#include "platform/linux/x11_shortcuts_linux.h"
#include "platform/linux/x11_workspace_linux.h"

namespace wendro::platform {
namespace {

TEST(KnownApps, LinuxNamesGiveTheIdentifierOfTheBuiltInModes) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      // WM_CLASS class and instance, in the letter case programs set them.
      {"Chromium", "com.google.Chrome"},
      {"chromium", "com.google.Chrome"},
      {"Google-chrome", "com.google.Chrome"},
      {"Code", "com.microsoft.VSCode"},
      {"Code - OSS", "com.microsoft.VSCode"},
      {"Slack", "com.tinyspeck.slackmacgap"},
      {"jetbrains-idea-ce", "com.jetbrains.intellij.ce"},
      {"jetbrains-idea", "com.jetbrains.intellij"},
      {"Sublime_text", "com.sublimetext.4"},
      // Desktop file ids, with or without their ending.
      {"org.telegram.desktop.desktop", "ru.keepcoder.Telegram"},
      {"com.visualstudio.code", "com.microsoft.VSCode"},
      {"md.obsidian.Obsidian.desktop", "md.obsidian"},
      // Anything else keeps its own name.
      {"Mousepad", std::nullopt},
      {"XTerm", std::nullopt},
      {"chromium-extra", std::nullopt},
      {".desktop", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, identifier] : cases)
    EXPECT_EQ(known_app_identifier(name), identifier) << name;
}

TEST(KnownApps, EveryNameBelongsToOneApplication) {
  std::set<std::string> identifiers, names;
  for (const KnownApp& app : known_apps()) {
    EXPECT_TRUE(identifiers.insert(std::string(app.identifier)).second) << app.identifier;
    for (std::string_view name : app.linux_names) {
      if (name.empty()) continue;
      std::string lower(name);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A name listed twice would only ever find its first application.
      EXPECT_TRUE(names.insert(lower).second) << name;
      EXPECT_EQ(known_app_identifier(name), app.identifier) << name;
    }
  }
}

// No X display: the process's DISPLAY is put aside for the test.
class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
  }
  std::optional<std::string> saved_;
};

TEST_F(NoDisplay, PermissionsAnswerWhatIsThereAndHaveNoPanes) {
  auto audio = std::make_shared<FakeAudioHost>();
  X11Permissions permissions(audio);
  // A fresh system: nothing answers "granted" that does not work.
  EXPECT_FALSE(permissions.check(Permission::Accessibility));
  EXPECT_FALSE(permissions.check(Permission::InputMonitoring));
  EXPECT_FALSE(permissions.check(Permission::Microphone));
  EXPECT_FALSE(permissions.has_settings_panes());

  FakeInputDevice::Options speaker;
  speaker.name = "Speaker";
  speaker.input = false;
  audio->add_device(std::make_shared<FakeInputDevice>(speaker));
  EXPECT_FALSE(permissions.check(Permission::Microphone)) << "an output-only device records nothing";

  FakeInputDevice::Options mic;
  mic.name = "Mic";
  audio->add_device(std::make_shared<FakeInputDevice>(mic));
  EXPECT_TRUE(permissions.check(Permission::Microphone));
  EXPECT_TRUE(permissions.request(Permission::Microphone));

  audio->fail_enumeration("the sound server went away");
  EXPECT_FALSE(permissions.check(Permission::Microphone));

  EXPECT_FALSE(X11Permissions(nullptr).check(Permission::Microphone));
}

TEST(X11ShortcutText, FnAndGlobeAreUnknownKeysLikeAnyOther) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fn", "Couldn't parse shortcut \"Fn\": unknown key \"Fn\""},
      {" globe ", "Couldn't parse shortcut \" globe \": unknown key \"globe\""},
      {"Alt+FN", "Couldn't parse shortcut \"Alt+FN\": unknown key \"FN\""},
      {"Alt+Nokey", "Couldn't parse shortcut \"Alt+Nokey\": unknown key \"Nokey\""},
  };
  for (const auto& [text, error] : cases) {
    auto key = X11GlobalShortcuts::parse(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), error);
  }
  EXPECT_TRUE(X11GlobalShortcuts::parse("Alt+F1")) << "a function key is no Fn key";
}

// The fake stands for this backend in tests: a text one of them refuses the other refuses too.
TEST(X11ShortcutText, ReadsTheTextsTheFakeReads) {
  const char* texts[] = {
      // Read by both.
      "Alt+Space", " ctrl + SHIFT + k ", "Ctrl++", "Cmd+Shift+K", "CommandOrControl+F5",
      "Super+Option+Up", "Alt+\u00A0Space",
      // Refused by both, with the same message.
      "", "++", "Alt+", "Ctrl+A+", "+A", "Ctrl++A", "A+B", "Alt+Shift", "Ctrl+ +K",
  };
  for (const char* text : texts) {
    auto x11 = X11GlobalShortcuts::parse(text);
    auto fake = normalize_accelerator(text);
    ASSERT_EQ(x11.ok(), fake.ok()) << '"' << text << "\": " << (x11 ? fake.error() : x11.error());
    if (!x11) {
      EXPECT_EQ(x11.error(), fake.error()) << text;
    }
  }
  auto a = X11GlobalShortcuts::parse("cmd+shift+k"), b = X11GlobalShortcuts::parse("Shift+Ctrl+K");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b) << "Cmd is Control on X11";
  auto super = X11GlobalShortcuts::parse("Meta+K");
  ASSERT_TRUE(super);
  EXPECT_NE(super->modifiers, a->modifiers);
}

}  // namespace
}  // namespace wendro::platform
