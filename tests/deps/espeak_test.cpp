// espeak-ng as the pronunciation fallback uses it: initialised with the folder that holds
// "espeak-ng-data", a voice chosen by name, text turned into IPA clause by clause.
//
// espeak-ng keeps its data path and voice in process-wide state that cannot be reset, so every
// case runs in a child process of its own and reports back through a pipe.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/child.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The data folder Debian installs (libespeak-ng1's built-in location).
fs::path system_data_dir() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/espeak-ng-data", "/usr/lib/aarch64-linux-gnu/espeak-ng-data",
                        "/usr/lib/espeak-ng-data", "/usr/share/espeak-ng-data"}) {
    if (fs::exists(fs::path(p) / "phontab")) return p;
  }
  return {};
}

using wendro::testing::in_child;

std::string status_text(espeak_ng_STATUS s) {
  char buf[256];
  espeak_ng_GetStatusCodeMessage(s, buf, sizeof buf);
  return buf;
}

// Initialises with `dir` and returns "<status>|<data path in use>".
std::string init(const fs::path& dir) {
  espeak_ng_InitializePath(dir.c_str());
  espeak_ng_STATUS s = espeak_ng_Initialize(nullptr);
  const char* path = nullptr;
  espeak_Info(&path);
  return status_text(s) + "|" + (path ? path : "");
}

// IPA of each clause, joined by " / "; or the voice error.
std::string ipa(const char* voice, const char* text) {
  espeak_ng_STATUS s = espeak_ng_SetVoiceByName(voice);
  if (s != ENS_OK) return "voice: " + status_text(s);
  std::string out;
  const void* p = text;
  while (p) {
    const char* clause = espeak_TextToPhonemes(&p, espeakCHARS_UTF8, espeakPHONEMES_IPA);
    if (!out.empty()) out += " / ";
    out += clause ? clause : "";
  }
  return out;
}

class DepsEspeak : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = system_data_dir();
    ASSERT_FALSE(system_.empty()) << "espeak-ng-data is not installed";
    // A folder of our own that holds espeak-ng-data, as the application's lookup finds one.
    fs::create_directory_symlink(system_, home_.root() / "espeak-ng-data");
  }
  wendro::testing::TempHome home_;  // espeak-ng also looks in $HOME/espeak-ng-data
  fs::path system_;
};

}  // namespace

TEST_F(DepsEspeak, GivesIpaForAmericanAndBritishVoicesFromTheDataWeName) {
  fs::path ours = home_.root();
  std::string out = in_child([&] {
    std::string r = init(ours) + "\n";
    r += ipa("en-us", "hello world") + "\n";
    r += ipa("en-us", "water") + "\n";
    r += ipa("en", "water") + "\n";
    r += ipa("en-us", "tomato, again") + "\n";
    r += ipa("en-us", "Grüße") + "\n";
    r += ipa("xx-nowhere", "hello") + "\n";
    return r;
  });
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 7u) << out;
  // The data in use is the one under the folder we passed, not the built-in fallback.
  EXPECT_EQ(lines[0], "Success|" + (ours / "espeak-ng-data").string());
  EXPECT_EQ(lines[1], "həlˈoʊ wˈɜːld");
  EXPECT_EQ(lines[2], "wˈɔːɾɚ");
  EXPECT_EQ(lines[3], "wˈɔːtə");
  EXPECT_EQ(lines[4], "təmˈeɪɾoʊ / ɐɡˈɛn");  // one text per clause
  EXPECT_EQ(lines[5], "ɡɹˈuːs");
  EXPECT_EQ(lines[6], "voice: The specified espeak-ng voice does not exist");
}

// A path without espeak-ng-data is not an error: espeak-ng quietly takes other data, so a lookup
// can only tell which folder won by asking espeak_Info.
TEST_F(DepsEspeak, APathWithoutDataFallsBackSilently) {
  fs::path nowhere = home_.root() / "does-not-exist";
  fs::path empty = home_.root() / "empty";
  fs::create_directory(empty);
  // With $HOME/espeak-ng-data present, that one is taken; without it, the built-in location.
  EXPECT_EQ(in_child([&] { return init(nowhere); }),
            "Success|" + (home_.root() / "espeak-ng-data").string());
  fs::remove(home_.root() / "espeak-ng-data");
  EXPECT_EQ(in_child([&] { return init(nowhere); }), "Success|" + system_.string());
  // An existing folder without the data files is taken as the data folder itself and fails.
  std::string r = in_child([&] { return init(empty); });
  EXPECT_EQ(r.substr(0, r.find('|')), "No such file or directory") << r;
}
