// The espeak-ng fallback: its rewrites and errors on a scripted espeak-ng, and the real library
// in child processes (espeak-ng's state is process-wide and cannot be reset).
#include <espeak-ng/speak_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/child.h"
#include "lisporo/tests/test_support.h"

namespace fs = std::filesystem;

namespace lisporo {
namespace {

// Answers every conversion with fixed lines, or fails or throws as told; records the voices.
class ScriptedEspeak : public EspeakEngine {
 public:
  // Conversion output, one string per line; left empty with no error, it stands for a conversion
  // that succeeds but yields nothing.
  std::vector<std::string> lines;
  // Empty means success; any text makes the conversion fail with that text.
  std::string error;
  bool throws = false;
  std::vector<std::string> voices;

  Conversion convert(std::string_view voice, std::string_view) override {
    // Recorded before the throw, so the size of `voices` counts every attempt, including those
    // that unwind.
    voices.emplace_back(voice);
    if (throws) throw std::runtime_error("state broke");
    Conversion c;
    c.ok = error.empty();
    c.error = error;
    c.lines = lines;
    return c;
  }
  bool set_up_failed() const override { return false; }
};

TEST(Fallback, RewritesEspeakOutput) {
  // Both the length mark "ː" and an ASCII ":" are dropped, as is "_", and a doubled "ˌ" shrinks to
  // one. The closing full stop stays: "aːb_c." gives "abc.".
  const std::pair<const char*, const char*> cases[] = {
      {"ɡˈʊɡəl.", "ɡˈʊɡəl."}, {"fˈiːt.", "fˈit."}, {"bˈuːt.", "bˈut."}, {"kˈɑːɹ.", "kˈɑɹ."},
      {"fˈi:t.", "fˈit."},     {"wˈɜːld.", "wˈɜld."}, {"ɔːl.", "ɔl."},   {"aːb_c.", "abc."},
      {"ˌˌa.", "ˌa."}};
  for (const auto& [in, want] : cases) EXPECT_EQ(rewrite_espeak_phonemes(in), want) << in;
}

TEST(Fallback, JoinsLinesAndAsksTheVoiceOfItsVariety) {
  ScriptedEspeak espeak;
  EspeakLock lock;
  // The two lines come back joined with nothing between them, and the "ː" of the second is gone
  // from the result.
  espeak.lines = {"həlˈoʊ.", "wˈɜːld."};
  // Both varieties share one engine and one lock, so `voices` shows their calls in order.
  EspeakFallback us(false, espeak, lock), gb(true, espeak, lock);
  auto r = us.phonemize("hello\nworld");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "həlˈoʊ.wˈɜld.");
  ASSERT_TRUE(gb.phonemize("x"));
  // Two entries for two calls: the line break inside "hello\nworld" does not split it into
  // separate conversions.
  EXPECT_EQ(espeak.voices, (std::vector<std::string>{"en-us", "en"}));
}

TEST(Fallback, ErrorsAndTheirTexts) {
  ScriptedEspeak espeak;
  EspeakLock lock;
  EspeakFallback fallback(false, espeak, lock);

  // The script has neither lines nor an error here, so a successful but empty conversion is what
  // becomes NoPhonemes.
  auto none = fallback.phonemize("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), FallbackError::Kind::NoPhonemes);
  EXPECT_EQ(none.error().display(), "no phonemes matched for ''");
  EXPECT_EQ(none.error().debug(), "NoPhonemes { word: \"\" }");
  EXPECT_EQ(G2PError(none.error()).debug(), "Fallback(NoPhonemes { word: \"\" })");

  espeak.error = "Failed to set eSpeak-ng voice to: `en-us` ";
  // The quote in the word tells the two texts apart: display() shows the word raw, while debug()
  // escapes it. The engine's message is already quoted inside EspeakError, so debug() escapes
  // those quotes as well.
  auto failed = fallback.phonemize("a\"b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "espeak error for 'a\"b': EspeakError(\"Failed to set eSpeak-ng voice to: `en-us` \")");
  EXPECT_EQ(failed.error().debug(),
            "Espeak { word: \"a\\\"b\", error: \"EspeakError(\\\"Failed to set eSpeak-ng voice to: "
            "`en-us` \\\")\" }");
}

TEST(Fallback, AFailureThatUnwindsPoisonsTheLockForGood) {
  ScriptedEspeak espeak;
  EspeakLock lock;
  EspeakFallback fallback(false, espeak, lock);
  // The exception leaves convert() while the lock is held. That first call still reports an Espeak
  // error; the poisoning shows from the next call on.
  espeak.throws = true;
  auto first = fallback.phonemize("word");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), FallbackError::Kind::Espeak);
  // The engine would now answer normally, so the refusals below can come only from the lock.
  espeak.throws = false;
  espeak.lines = {"wˈɜːd."};
  for (int i = 0; i < 2; ++i) {
    auto later = fallback.phonemize("word");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), FallbackError::Kind::MutexPoisoned);
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(later.error().display().rfind("mutex poisoned: ", 0), 0u);
    EXPECT_EQ(later.error().debug().rfind("MutexPoisoned(\"", 0), 0u);
  }
  EXPECT_EQ(espeak.voices.size(), 1u);  // refused before espeak-ng is touched
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lisporo-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  // remove_all deletes a symbolic link itself and not its target, so a test may link to the
  // installed data from here.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Fallback, DataFolderLookupOrder) {
  // `bare` gets no espeak-ng-data and stands for a folder without the data.
  TempDir env, cwd, exe, bare;
  for (const fs::path* d : {&env.path(), &cwd.path(), &exe.path()}) {
    fs::create_directory(*d / "espeak-ng-data");
  }
  // The variable wins; then a working directory holding the data; then the executable's folder.
  EXPECT_EQ(espeak_data_dir(env.path().c_str(), cwd.path(), exe.path()), env.path());
  EXPECT_EQ(espeak_data_dir(nullptr, cwd.path(), exe.path()), cwd.path());
  EXPECT_EQ(espeak_data_dir(nullptr, bare.path(), exe.path()), exe.path());
  // A chosen folder without the data leaves espeak-ng to its built-in location: a variable
  // naming such a folder is not passed over for the working directory.
  EXPECT_EQ(espeak_data_dir(bare.path().c_str(), cwd.path(), exe.path()), std::nullopt);
  EXPECT_EQ(espeak_data_dir(nullptr, bare.path(), bare.path()), std::nullopt);
}

using wendro::testing::in_child;

// Returns the folder that contains espeak-ng-data, which is what the environment variable has to
// name, or an empty path when none is found. Asking for the phontab file passes over an empty data
// folder.
fs::path system_data_parent() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/usr/share"}) {
    if (fs::exists(fs::path(p) / "espeak-ng-data" / "phontab")) return p;
  }
  return {};
}

TEST(EspeakLibrary, ReadsWordsWithTheDataTheVariableNames) {
  fs::path parent = system_data_parent();
  ASSERT_FALSE(parent.empty()) << "espeak-ng-data is not installed";
  TempDir ours;
  // The link gives the installed data a path of its own, so the path reported at the end proves
  // that the variable was followed and not a built-in location.
  fs::create_directory_symlink(parent / "espeak-ng-data", ours.path() / "espeak-ng-data");
  std::string out = in_child([&] {
    // Set inside the child and before the first conversion, since espeak-ng's set-up happens once
    // per process.
    setenv("PIPER_ESPEAKNG_DATA_DIRECTORY", ours.path().c_str(), 1);
    EspeakFallback us(false), gb(true);
    std::string r;
    for (const char* w : {"Google", "water"}) r += us.phonemize(w).value() + "|";
    r += gb.phonemize("water").value() + "|";
    const char* path = nullptr;
    // espeak_Info stores the data path in use through its argument; the version string it returns
    // is not needed.
    espeak_Info(&path);
    r += path ? path : "";
    return r;
  });
  EXPECT_EQ(out, "ɡˈuɡəl.|wˈɔɾɚ.|wˈɔtə.|" + (ours.path() / "espeak-ng-data").string());
}

TEST(EspeakLibrary, ThreadsTakeTurns) {
  std::string out = in_child([] {
    EspeakFallback us(false), gb(true);
    const char* words[] = {"zorblax", "quintessential", "flibbertigibbet", "water"};
    std::vector<std::string> alone;
    // Reference readings, taken before any thread starts. Each joins the American and British
    // reading, so every step below switches the voice.
    for (const char* w : words) alone.push_back(us.phonemize(w).value() + gb.phonemize(w).value());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // `t` is captured by value because the loop changes it; the rest may be captured by
      // reference since the threads are joined before it goes out of scope.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          // Offsets each thread by its number, so different words are in flight together: at i = 0
          // thread 1 starts with "quintessential", at i = 3 it wraps to "zorblax".
          size_t k = static_cast<size_t>(i + t) % 4;
          std::string got = us.phonemize(words[k]).value() + gb.phonemize(words[k]).value();
          if (got != alone[k]) ++mismatches;
        }
      });
    }
    for (auto& th : threads) th.join();
    // The count travels back as text, and the parent makes the check.
    return std::to_string(mismatches.load());
  });
  EXPECT_EQ(out, "0");
}

// Counted in the child's own memory, so it has to be read there, before the child returns.
std::atomic<int> g_warnings{0};
void count_warnings(LogLevel level, std::string_view target, std::string_view) {
  if (level == LogLevel::Warn && target == "lisporo::fallback") ++g_warnings;
}

TEST(EspeakLibrary, AFailedSetUpTurnsTheFallbackOffWithOneWarning) {
  TempDir broken;
  fs::create_directory(broken.path() / "espeak-ng-data");  // present but empty
  std::string out = in_child([&] {
    setenv("PIPER_ESPEAKNG_DATA_DIRECTORY", broken.path().c_str(), 1);
    // Installed before the first conversion, or the set-up warning would be missed.
    set_log_sink(count_warnings, LogLevel::Debug);
    // Used directly, the fallback hands the set-up error to its caller; inside the engine built
    // below, the same failure leaves the marker instead.
    EspeakFallback direct(false);
    std::string r;
    auto failed = direct.phonemize("zorblax");
    r += failed ? "ok" : failed.error().display();
    r += "|";
    auto built = build_g2p(false,
                           G2PData{lisporo::testing::kGold, lisporo::testing::kSilver,
                                   lisporo::testing::kWeights, lisporo::testing::kClasses,
                                   lisporo::testing::kTags},
                           std::make_unique<EspeakFallback>(false));
    // "hello" is in the dictionary and still reads beside the unknown word, so the text as a whole
    // does not fail.
    for (const char* text : {"zorblax hello", "qwerty"}) {
      auto g = built->g2p(text);
      r += g ? g->phonemes : g.error().debug();
      r += "|";
    }
    r += std::to_string(g_warnings.load());
    return r;
  });
  // Four parts split by "|": the direct error, the two texts and the warning count, which stays at
  // 1 although two fallbacks met the failure.
  EXPECT_EQ(out,
            "espeak error for 'zorblax': EspeakError(\"Failed to initialize eSpeak-ng. Try setting "
            "`PIPER_ESPEAKNG_DATA_DIRECTORY` environment variable to the directory that contains "
            "the `espeak-ng-data` directory. Error code: `" +
                std::to_string(ENOENT) + "`.\")|❓ həlˈO |❓ |1");
}

}  // namespace
}  // namespace lisporo
