// The Kokoro tokenizer file and the voice listing, against small files written by the test and
// the generated fixture model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/tts/tokenizer.h"
#include "src/tts/voices.h"

namespace wendro::tts {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, deleted with everything in it when the object goes out of
// scope. The process id keeps test processes running side by side apart, and the counter keeps
// apart several folders made in one process.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("tts-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // Process ids are reused, so a folder left by a run that was killed could bear this name; its
    // files would show up in the voice listings.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& content) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller opens the path.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(KokoroTokenizer, ReadsOnlySingleCharactersWithIntegerIds) {
  TempDir dir;
  // Three entries survive: "a", "c" and U+02C8. "ab" is two characters and "" is none; 2.5, "5"
  // and null are not integers; 9223372036854775808 is one more than an int64 can hold.
  auto t = KokoroTokenizer::from_tokenizer_json(dir.write(
      "tokenizer.json",
      R"({"version":"1.0","model":{"vocab":{"a":1,"ab":2,"b":2.5,"c":-3,"":4,"d":"5",)"
      R"("e":9223372036854775808,"\u02c8":156,"f":null}}})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->size(), 3u);
  EXPECT_EQ(t->encode(""), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(t->encode("ac?"), (std::vector<std::int64_t>{0, 1, -3, 0}));
  // The literal is in two pieces because a hex escape takes in every hex digit after it, and "a"
  // is one.
  EXPECT_EQ(t->encode("\xCB\x88" "a"), (std::vector<std::int64_t>{0, 156, 1, 0}));
}

TEST(KokoroTokenizer, Failures) {
  TempDir dir;
  struct Case {
    std::string content, error_prefix;
  };
  // Prefixes suffice, since what follows them is the parser's or reader's own wording. The last
  // text has a byte that is not UTF-8, so it fails as a read error before any JSON is parsed.
  const Case cases[] = {
      {"{\"model\": ", "Invalid tokenizer JSON: "},
      {R"({"model": "x"})", "Missing model.vocab in tokenizer.json"},
      {R"({"other": {}})", "Missing model.vocab in tokenizer.json"},
      {R"({"model": {"merges": []}})", "Missing model.vocab in tokenizer.json"},
      {R"([1, 2])", "Missing model.vocab in tokenizer.json"},
      {R"({"model": {"vocab": ["a"]}})", "vocab is not an object"},
      {"{\"model\": {\"vocab\": {\"\xff\": 1}}}", "Failed to read tokenizer.json: "},
  };
  for (const auto& c : cases) {
    auto t = KokoroTokenizer::from_tokenizer_json(dir.write("t.json", c.content));
    ASSERT_FALSE(t) << c.content;
    EXPECT_EQ(t.error().substr(0, c.error_prefix.size()), c.error_prefix) << t.error();
  }
  auto missing = KokoroTokenizer::from_tokenizer_json(dir.path() / "nothing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to read tokenizer.json: ", 0), 0u) << missing.error();

  // An empty vocab is valid: every character is then unknown, and only the two framing zeros
  // remain.
  auto empty = KokoroTokenizer::from_tokenizer_json(dir.write("e.json", R"({"model":{"vocab":{}}})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->encode("anything"), (std::vector<std::int64_t>{0, 0}));
}

TEST(KokoroTokenizer, FixtureFileInTheRealLayout) {
  auto t = KokoroTokenizer::from_tokenizer_json(fs::path(WENDRO_FIXTURES_DIR) /
                                                "kokoro/model/tokenizer.json");
  ASSERT_TRUE(t) << t.error();
  EXPECT_GT(t->size(), 100u);
  auto ids = t->encode("h\xC9\x99l\xCB\x88O");  // every symbol known
  // Five characters and the two zeros; a symbol missing from the vocab would make this smaller.
  EXPECT_EQ(ids.size(), 7u);
}

TEST(Voices, RecordsFromIds) {
  auto v = voice_info_from_id("af");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (VoiceInfo{"af", "Af (American English)", "American English", "Female"}));
  // The name ends at the second underscore, so "_x" is dropped.
  EXPECT_EQ(voice_info_from_id("af_alpha_x")->name, "Alpha (American English)");
  EXPECT_EQ(voice_info_from_id("af_")->name, " (American English)");
  EXPECT_EQ(voice_info_from_id("bm_daniel")->gender, "Male");
  EXPECT_EQ(voice_info_from_id("zf_xiaoxiao")->language, "Chinese");
  // The full upper-case mapping: one letter may become two.
  EXPECT_EQ(voice_info_from_id("ef_\xC3\x9F" "a")->name, "SSa (Spanish)");
  EXPECT_EQ(voice_info_from_id("hf_\xC3\xA9va")->name, "\xC3\x89va (Hindi)");
  // The second letter counts too: "zf" is accepted above, but "zm" is not. The prefix must also be
  // lower case.
  for (const char* id : {"zm_delta", "xx_test", "a", "", "AF_heart", "fm_x"})
    EXPECT_FALSE(voice_info_from_id(id)) << id;

  auto defaults = get_default_voice_list();
  ASSERT_EQ(defaults.size(), 6u);
  EXPECT_EQ(defaults[3], (VoiceInfo{"am_michael", "Michael (American English)",
                                    "American English", "Male"}));
  // Compared as text, so the order of the keys is checked along with their values.
  const std::string want =
      R"j({"id":"af_heart","name":"Heart (American English)","language":"American English",)j"
      R"j("gender":"Female"})j";
  EXPECT_EQ(to_json(defaults[0]).dump(), want);
}

TEST(Voices, ListsTheVoicesOnDisk) {
  auto ids = [](const std::vector<VoiceInfo>& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.id);
    return out;
  };
  using Ids = std::vector<std::string>;
  const Ids defaults = ids(get_default_voice_list());
  TempDir dir;
  EXPECT_EQ(ids(voices_in(dir.path() / "voices")), defaults);  // missing folder

  // Written out of order to show that the result is sorted. An entry's type is not looked at, so
  // the folder am_folder.bin counts; the ".BIN" suffix, the "._" file and the unknown prefix of
  // readme.bin do not. pf_x.bin.bin gives "pf_x", not "pf_x.bin".
  dir.write("voices/bm_beta.bin", "x");
  dir.write("voices/af_alpha.bin", "x");
  dir.write("voices/notes.txt", "x");
  dir.write("voices/._af_heart.bin", "x");
  dir.write("voices/readme.bin", "x");
  dir.write("voices/af_gamma.BIN", "x");
  fs::create_directories(dir.path() / "voices/am_folder.bin");
  dir.write("voices/pf_x.bin.bin", "x");
  EXPECT_EQ(ids(voices_in(dir.path() / "voices")),
            (Ids{"af_alpha", "am_folder", "bm_beta", "pf_x"}));

  TempDir one;
  one.write("voices/em_gamma.bin", "x");
  // A single voice on disk replaces the default list; the two are not merged.
  EXPECT_EQ(ids(voices_in(one.path() / "voices")), Ids{"em_gamma"});

  TempDir none;
  none.write("voices/notes.txt", "x");
  EXPECT_EQ(ids(voices_in(none.path() / "voices")), defaults);

  TempDir file;
  // Here "voices" is a plain file, so it cannot be listed, and the defaults come back as for a
  // missing folder.
  file.write("voices", "not a folder");
  EXPECT_EQ(ids(voices_in(file.path() / "voices")), defaults);
}

}  // namespace
}  // namespace wendro::tts
