/*
 * Holds the catalog to literal expectations, so a changed id, file list, repository or address has
 * to be changed here as well. Entries are matched by position: 0 and 1 are Parakeet, 2 to 4
 * Whisper, 5 Kokoro and 6 the language model, so a reordered catalog fails several tests at once.
 * Environment variables take effect when get_catalog builds its list, which is why the address
 * tests set them through a TempHome before calling it. The other tests cover language names, the
 * JSON given to the pages and the check on relative file paths.
 */
#include "src/models/model_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "src/store/json.h"
#include "src/tests/test_support.h"

using namespace wendro;
using namespace wendro::model_catalog;

namespace {

// Expected values of one catalog entry. There is no diarization column because the test requires
// false for every entry.
struct Row {
  const char* id;
  EngineFamily family;
  const char* name;
  const char* description;
  std::uint64_t size_mb;
  // The number of language codes, not the codes themselves; the lists are checked in a later test.
  std::size_t languages;
  bool streaming;
  bool recommended;
};

// In catalog order, since rows are paired with entries by index. A model inserted in the middle
// also shifts the fixed indexes used further down, such as 5 for the Kokoro entry.
const Row kExpected[] = {
    {"parakeet-tdt-0.6b-v3", EngineFamily::Parakeet, "Parakeet TDT v3",
     "Most accurate, 25 languages, real-time", 670, 25, true, true},
    {"parakeet-eou-120m", EngineFamily::Parakeet, "Parakeet EOU 120M",
     "Lightweight real-time, English only", 481, 1, true, false},
    {"whisper-tiny", EngineFamily::Whisper, "Whisper Tiny", "Tiny and fast, good for quick notes",
     75, 99, false, false},
    {"whisper-small", EngineFamily::Whisper, "Whisper Small",
     "Good balance of speed and accuracy, many languages", 466, 99, false, false},
    {"whisper-large-v3-turbo", EngineFamily::Whisper, "Whisper Large v3 Turbo",
     "Highest accuracy for Whisper, many languages", 1600, 99, false, false},
    {"kokoro-v1-0-q8f16", EngineFamily::Kokoro, "Kokoro TTS v1.0 (Quantized)",
     "Natural-sounding voices, 51 voices, 8 languages", 111, 8, false, true},
    {"llm-qwen3-4b", EngineFamily::Llm, "Qwen3 4B",
     "Cleans up grammar, punctuation, and filler words", 2600, 10, false, true},
};

}  // namespace

TEST(ModelCatalog, SevenEntriesInOrderWithTheirFields) {
  auto catalog = get_catalog();
  // Fatal on purpose: with a longer catalog the loop below would read past the end of kExpected.
  ASSERT_EQ(catalog.size(), std::size(kExpected));
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    // Names the row in each failure message; the loop's expectations share the same source lines
    // and could not be told apart otherwise.
    SCOPED_TRACE(kExpected[i].id);
    const auto& m = catalog[i];
    EXPECT_EQ(m.id, kExpected[i].id);
    EXPECT_EQ(m.family, kExpected[i].family);
    EXPECT_EQ(m.name, kExpected[i].name);
    EXPECT_EQ(m.description, kExpected[i].description);
    EXPECT_EQ(m.size_mb, kExpected[i].size_mb);
    EXPECT_EQ(m.languages.size(), kExpected[i].languages);
    EXPECT_EQ(m.supports_streaming, kExpected[i].streaming);
    EXPECT_FALSE(m.supports_diarization);
    EXPECT_EQ(m.recommended, kExpected[i].recommended);
  }
}

// The repository settings, unset: the public repositories (none for the end-of-utterance model).
TEST(ModelCatalog, DefaultHubRepositoriesAndDictionaryAreThePublicOnes) {
  wendro::testing::TempHome home;
  const char* settings[] = {"WENDRO_MODEL_HUB_URL", "WENDRO_CMUDICT_URL",
                            "WENDRO_PARAKEET_TDT_REPO", "WENDRO_EOU_REPO", "WENDRO_WHISPER_REPO",
                            "WENDRO_KOKORO_REPO", "WENDRO_QWEN3_REPO"};
  // A value left in the environment of whoever runs the tests would replace a default and fail the
  // comparisons below.
  for (const char* s : settings) home.set(s, std::nullopt);
  EXPECT_EQ(hub_base_url(), "https://huggingface.co");
  EXPECT_EQ(cmudict_url(), "https://raw.githubusercontent.com/Alexir/CMUdict/master/cmudict-0.7b");

  // Default repository and overriding variable for each entry, again by catalog position. The
  // three Whisper entries share one pair, so a single variable moves all three.
  const std::pair<const char*, const char*> repos[] = {
      {"istupakov/parakeet-tdt-0.6b-v3-onnx", "WENDRO_PARAKEET_TDT_REPO"},
      {"", "WENDRO_EOU_REPO"},
      {"ggerganov/whisper.cpp", "WENDRO_WHISPER_REPO"},
      {"ggerganov/whisper.cpp", "WENDRO_WHISPER_REPO"},
      {"ggerganov/whisper.cpp", "WENDRO_WHISPER_REPO"},
      {"onnx-community/Kokoro-82M-v1.0-ONNX", "WENDRO_KOKORO_REPO"},
      {"Qwen/Qwen3-4B-GGUF", "WENDRO_QWEN3_REPO"},
  };
  auto catalog = get_catalog();
  ASSERT_EQ(catalog.size(), std::size(repos));
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    SCOPED_TRACE(catalog[i].id);
    EXPECT_EQ(catalog[i].repo, repos[i].first);
    EXPECT_EQ(catalog[i].repo_setting, repos[i].second);
  }
  // The dictionary is the Kokoro entry's extra file, and its address comes from cmudict_url rather
  // than from the hub and repository.
  EXPECT_EQ(catalog[5].extra_files[0].url, cmudict_url());

  // Each repository id is replaced by its own setting only.
  home.set("WENDRO_EOU_REPO", "someone/eou-mirror/");
  // The trailing "/" is there to be dropped: "someone/eou-mirror/" must come back as
  // "someone/eou-mirror", while the value without one is kept as it is.
  home.set("WENDRO_QWEN3_REPO", "someone/qwen3-mirror");
  // The list has to be built again, because the earlier one keeps the repositories it was built
  // with.
  catalog = get_catalog();
  EXPECT_EQ(catalog[1].repo, "someone/eou-mirror");
  EXPECT_EQ(catalog[6].repo, "someone/qwen3-mirror");
  EXPECT_EQ(catalog[0].repo, "istupakov/parakeet-tdt-0.6b-v3-onnx");
}

TEST(ModelCatalog, FilesExtraFilesAndLanguageLists) {
  auto c = get_catalog();
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces. Vector equality also fixes the order of the files.
  EXPECT_EQ(c[0].files, (std::vector<std::string>{"encoder-model.onnx", "encoder-model.onnx.data",
                                                  "decoder_joint-model.onnx", "vocab.txt"}));
  EXPECT_EQ(c[1].files, (std::vector<std::string>{"realtime_eou_120m-v1-onnx/encoder.onnx",
                                                  "realtime_eou_120m-v1-onnx/decoder_joint.onnx",
                                                  "realtime_eou_120m-v1-onnx/tokenizer.json"}));
  EXPECT_EQ(c[2].files, std::vector<std::string>{"ggml-tiny.bin"});
  EXPECT_EQ(c[3].files, std::vector<std::string>{"ggml-small.bin"});
  EXPECT_EQ(c[4].files, std::vector<std::string>{"ggml-large-v3-turbo.bin"});
  // Holds whatever the environment says, as both entries read the same variable.
  EXPECT_EQ(c[2].repo, c[4].repo);  // one repository of Whisper weights
  EXPECT_EQ(c[5].files, (std::vector<std::string>{"onnx/model_q8f16.onnx", "tokenizer.json",
                                                  "voices/af_heart.bin", "voices/af_sky.bin",
                                                  "voices/am_adam.bin", "voices/am_michael.bin",
                                                  "voices/bf_emma.bin", "voices/bm_daniel.bin"}));
  ASSERT_EQ(c[5].extra_files.size(), 1u);
  EXPECT_EQ(c[5].extra_files[0].name, "cmudict-0.7b");
  EXPECT_EQ(c[6].files, std::vector<std::string>{"Qwen3-4B-Q4_K_M.gguf"});
  for (std::size_t i : {0, 1, 2, 3, 4, 6}) EXPECT_TRUE(c[i].extra_files.empty()) << c[i].id;

  EXPECT_EQ(c[0].languages.front(), "en");
  EXPECT_EQ(c[0].languages.back(), "ca");
  EXPECT_EQ(c[1].languages, std::vector<std::string>{"en"});
  EXPECT_EQ(c[5].languages,
            (std::vector<std::string>{"en", "es", "fr", "hi", "it", "ja", "pt", "zh"}));
  EXPECT_EQ(c[6].languages,
            (std::vector<std::string>{"en", "zh", "es", "fr", "de", "ja", "ko", "pt", "ar", "ru"}));
  // With the three Whisper lists equal, the spot checks on c[2] below count for c[3] and c[4] too.
  EXPECT_EQ(c[2].languages, c[3].languages);
  EXPECT_EQ(c[2].languages, c[4].languages);
  EXPECT_EQ(c[2].languages.front(), "af");
  EXPECT_EQ(c[2].languages[29], "haw");
  EXPECT_EQ(c[2].languages.back(), "zh");
  // Every catalog path stays inside its model directory.
  for (const auto& m : c) {
    for (const auto& f : m.files) EXPECT_TRUE(is_safe_relative_path(f)) << f;
    for (const auto& e : m.extra_files) EXPECT_TRUE(is_safe_relative_path(e.name)) << e.name;
  }
}

TEST(ModelCatalog, EveryCallBuildsAnIndependentList) {
  auto a = get_catalog();
  auto b = get_catalog();
  EXPECT_EQ(a, b);
  // Changes a field, a nested vector and the length of one list. If calls shared storage, the
  // changes would show in b or in the list built afterwards.
  a[0].name = "changed";
  a[2].files.push_back("extra.bin");
  a.pop_back();
  auto c = get_catalog();
  EXPECT_EQ(b, c);
  EXPECT_EQ(c[0].name, "Parakeet TDT v3");
  EXPECT_EQ(c.size(), 7u);
}

TEST(ModelCatalog, LanguageNames) {
  // The lookup is exact: no case folding, trimming or cutting off a region, so "EN", " en" and
  // "en-US" are all unknown. "iw", the older code for Hebrew, is not mapped to "he".
  const std::pair<const char*, const char*> cases[] = {
      {"haw", "Hawaiian"}, {"he", "Hebrew"},         {"jw", "Javanese"}, {"my", "Myanmar"},
      {"en", "English"},   {"ht", "Haitian Creole"}, {"zh", "Chinese"},  {"af", "Afrikaans"},
      {"EN", "Unknown"},   {"en-US", "Unknown"},     {"", "Unknown"},    {"auto", "Unknown"},
      {" en", "Unknown"},  {"en ", "Unknown"},       {"iw", "Unknown"},  {"Haw", "Unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(language_name(code), name) << '"' << code << '"';

  std::set<std::string> whisper;
  for (const auto& m : get_catalog()) {
    if (m.family != EngineFamily::Whisper) continue;
    for (const auto& code : m.languages) {
      EXPECT_NE(language_name(code), "Unknown") << code;
      whisper.insert(code);
    }
  }
  // The row test fixes each Whisper list at 99 codes and the lists are equal, so a code repeated
  // within them would leave this set smaller than 99.
  EXPECT_EQ(whisper.size(), 99u);
  // The other models' codes are named too.
  for (const auto& m : get_catalog())
    for (const auto& code : m.languages) EXPECT_NE(language_name(code), "Unknown") << code;
}

TEST(ModelCatalog, PagesSeeNineKeysInOrderAndNoFileLists) {
  auto text = json::write_compact(catalog_to_json(get_catalog()));
  // Ends just after the first language code, so it fixes the order of the leading keys without
  // depending on the rest of the list.
  const std::string first_prefix =
      R"([{"id":"parakeet-tdt-0.6b-v3","family":"parakeet","name":"Parakeet TDT v3",)"
      R"("description":"Most accurate, 25 languages, real-time","sizeMb":670,"languages":["en",)";
  EXPECT_EQ(text.substr(0, first_prefix.size()), first_prefix);
  // These searches run over the whole text, values included, so a model description containing
  // "repo" or "files" would fail here too.
  EXPECT_EQ(text.find("repo"), std::string::npos);
  EXPECT_EQ(text.find("files"), std::string::npos);
  EXPECT_EQ(text.find("cmudict"), std::string::npos);

  auto j = catalog_to_json(get_catalog());
  ASSERT_EQ(j.size(), 7u);
  const std::vector<std::string> keys = {"id",
                                         "family",
                                         "name",
                                         "description",
                                         "sizeMb",
                                         "languages",
                                         "supportsStreaming",
                                         "supportsDiarization",
                                         "recommended"};
  for (const auto& entry : j) {
    std::vector<std::string> got;
    // Iteration follows insertion order only because the result is an ordered_json; a plain
    // nlohmann::json sorts its keys and would not match the list.
    for (auto it = entry.begin(); it != entry.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
  }
  EXPECT_TRUE(j[0]["sizeMb"].is_number_unsigned());
  EXPECT_EQ(j[6]["family"], "llm");
  EXPECT_EQ(j[5]["family"], "kokoro");
  EXPECT_EQ(j[4]["family"], "whisper");
}

TEST(ModelCatalog, SafeRelativePaths) {
  // Dots are refused only as a whole segment, so "a.b/c..d" passes. A leading, doubled or trailing
  // "/" leaves an empty segment and is refused. The NUL case needs its explicit length of 3:
  // without it the string would end at "a", which is a valid path.
  const std::pair<std::string, bool> cases[] = {
      {"vocab.txt", true},
      {"voices/af_heart.bin", true},
      {"a.b/c..d", true},
      {"..", false},
      {".", false},
      {"../x", false},
      {"voices/../../x", false},
      {"/etc/passwd", false},
      {"voices//x", false},
      {"voices/", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_safe_relative_path(path), ok) << path;
}

TEST(ModelCatalog, HubAndDictionaryAddressesFromTheEnvironment) {
  wendro::testing::TempHome home;
  home.set("WENDRO_MODEL_HUB_URL", std::nullopt);
  home.set("WENDRO_CMUDICT_URL", std::nullopt);
  EXPECT_EQ(get_catalog()[5].extra_files[0].url, cmudict_url());

  // The hub address loses its trailing "/", giving ".../hub", so that paths can be appended with
  // one of their own; the dictionary address is a complete one and is used as set.
  home.set("WENDRO_MODEL_HUB_URL", "http://127.0.0.1:9/hub/");
  home.set("WENDRO_CMUDICT_URL", "http://127.0.0.1:9/dict/cmudict-0.7b");
  EXPECT_EQ(hub_base_url(), "http://127.0.0.1:9/hub");
  EXPECT_EQ(get_catalog()[5].extra_files[0].url, "http://127.0.0.1:9/dict/cmudict-0.7b");
}
