/*
 * Builds the list of downloadable models from built-in entries, with repositories and addresses
 * that environment variables can replace. The list is made anew on each request and nothing is
 * cached, so a lookup by id sees the environment as it is at that moment. The downloader takes an
 * entry from here, joins the hub address, repository and file path into a URL, and puts each path
 * through the check at the end before using it on disk. The JSON form carries the descriptive
 * fields and leaves out where the files come from.
 */
#include "src/models/model_catalog.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace wendro::model_catalog {
namespace {

// The public model hub: every repository below serves exactly its entry's files under the relative
// paths listed with it. The hub, each repository and the dictionary's address can be replaced from
// the environment (a mirror; tests serve a local hub).
constexpr std::string_view kDefaultHubUrl = "https://huggingface.co";
constexpr std::string_view kDefaultCmudictUrl =
    "https://raw.githubusercontent.com/Alexir/CMUdict/master/cmudict-0.7b";

// The array size is fixed at 99: a further row needs a larger number to compile, while a removed
// row without a smaller number would leave an empty pair at the end, which Whisper's language list
// would then carry as an empty code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 99> kLanguageNames{{
    {"af", "Afrikaans"},      {"am", "Amharic"},     {"ar", "Arabic"},
    {"as", "Assamese"},       {"az", "Azerbaijani"}, {"ba", "Bashkir"},
    {"be", "Belarusian"},     {"bg", "Bulgarian"},   {"bn", "Bengali"},
    {"bo", "Tibetan"},        {"br", "Breton"},      {"bs", "Bosnian"},
    {"ca", "Catalan"},        {"cs", "Czech"},       {"cy", "Welsh"},
    {"da", "Danish"},         {"de", "German"},      {"el", "Greek"},
    {"en", "English"},        {"es", "Spanish"},     {"et", "Estonian"},
    {"eu", "Basque"},         {"fa", "Persian"},     {"fi", "Finnish"},
    {"fo", "Faroese"},        {"fr", "French"},      {"gl", "Galician"},
    {"gu", "Gujarati"},       {"ha", "Hausa"},       {"haw", "Hawaiian"},
    {"he", "Hebrew"},         {"hi", "Hindi"},       {"hr", "Croatian"},
    {"ht", "Haitian Creole"}, {"hu", "Hungarian"},   {"hy", "Armenian"},
    {"id", "Indonesian"},     {"is", "Icelandic"},   {"it", "Italian"},
    {"ja", "Japanese"},       {"jw", "Javanese"},    {"ka", "Georgian"},
    {"kk", "Kazakh"},         {"km", "Khmer"},       {"kn", "Kannada"},
    {"ko", "Korean"},         {"la", "Latin"},       {"lb", "Luxembourgish"},
    {"ln", "Lingala"},        {"lo", "Lao"},         {"lt", "Lithuanian"},
    {"lv", "Latvian"},        {"mg", "Malagasy"},    {"mi", "Maori"},
    {"mk", "Macedonian"},     {"ml", "Malayalam"},   {"mn", "Mongolian"},
    {"mr", "Marathi"},        {"ms", "Malay"},       {"mt", "Maltese"},
    {"my", "Myanmar"},        {"ne", "Nepali"},      {"nl", "Dutch"},
    {"nn", "Nynorsk"},        {"no", "Norwegian"},   {"oc", "Occitan"},
    {"pa", "Punjabi"},        {"pl", "Polish"},      {"ps", "Pashto"},
    {"pt", "Portuguese"},     {"ro", "Romanian"},    {"ru", "Russian"},
    {"sa", "Sanskrit"},       {"sd", "Sindhi"},      {"si", "Sinhala"},
    {"sk", "Slovak"},         {"sl", "Slovenian"},   {"sn", "Shona"},
    {"so", "Somali"},         {"sq", "Albanian"},    {"sr", "Serbian"},
    {"su", "Sundanese"},      {"sv", "Swedish"},     {"sw", "Swahili"},
    {"ta", "Tamil"},          {"te", "Telugu"},      {"tg", "Tajik"},
    {"th", "Thai"},           {"tk", "Turkmen"},     {"tl", "Tagalog"},
    {"tr", "Turkish"},        {"tt", "Tatar"},       {"uk", "Ukrainian"},
    {"ur", "Urdu"},           {"uz", "Uzbek"},       {"vi", "Vietnamese"},
    {"yi", "Yiddish"},        {"yo", "Yoruba"},      {"zh", "Chinese"},
}};

// Makes an owned string of each code, so no code may be null. The order given is kept and ends up
// in the JSON.
std::vector<std::string> langs(std::initializer_list<const char*> codes) {
  return std::vector<std::string>(codes.begin(), codes.end());
}

// Whisper covers exactly the languages of the name table, in its order.
std::vector<std::string> whisper_languages() {
  std::vector<std::string> out;
  out.reserve(kLanguageNames.size());
  // Building in place is needed because a string_view does not convert to std::string implicitly.
  for (const auto& [code, name] : kLanguageNames) out.emplace_back(code);
  return out;
}

// Reads a setting, treating an empty variable like an unset one. Trailing slashes go from the
// fallback as well as from the variable, since callers join the result with a slash of their own:
// "mirror//" becomes "mirror". The text is copied at once, so the result does not depend on the
// environment's storage.
std::string env_or(const char* var, std::string_view fallback) {
  const char* v = std::getenv(var);
  std::string s = (v && *v) ? std::string(v) : std::string(fallback);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A repository id: the environment's when `setting` is set there, else `fallback`.
std::string repo_id(const char* setting, std::string_view fallback) {
  return env_or(setting, fallback);
}

}  // namespace

// The word that stands for a family in the JSON, so a changed word changes what readers of that
// JSON receive. The views point at literals and stay valid for the whole run.
std::string_view family_word(EngineFamily family) {
  switch (family) {
    case EngineFamily::Parakeet:
      return "parakeet";
    case EngineFamily::Whisper:
      return "whisper";
    case EngineFamily::Kokoro:
      return "kokoro";
    case EngineFamily::Llm:
      return "llm";
  }
  // Reached only by a value that matches no case above. A new family needs its own case, or it
  // would be reported as "parakeet".
  return "parakeet";
}

// True for the two transcribing families. Kokoro, Llm and any family added later give false until
// named here.
bool is_speech_family(EngineFamily family) {
  return family == EngineFamily::Parakeet || family == EngineFamily::Whisper;
}

std::string hub_base_url() { return env_or("WENDRO_MODEL_HUB_URL", kDefaultHubUrl); }

// Unlike the hub address this is the full address of one file and is fetched as it stands, so
// trailing slashes are kept.
std::string cmudict_url() {
  const char* v = std::getenv("WENDRO_CMUDICT_URL");
  return (v && *v) ? std::string(v) : std::string(kDefaultCmudictUrl);
}

// Returns a fresh copy that the caller owns. The order of the pushes is the order of the JSON
// array, and ids must be unique because a lookup stops at the first match.
std::vector<ModelDefinition> get_catalog() {
  std::vector<ModelDefinition> c;
  c.reserve(7);

  // When no explicit limit is set, the downloader derives the most bytes it accepts for a file
  // from `size_mb`: 670 gives 702,545,920 bytes, times a fixed multiple. Too small a figure would
  // make downloads fail. Each path in `files` serves twice, as the path in the repository and as
  // the place under the model's directory.
  c.push_back({.id = "parakeet-tdt-0.6b-v3",
               .family = EngineFamily::Parakeet,
               .name = "Parakeet TDT v3",
               .description = "Most accurate, 25 languages, real-time",
               .size_mb = 670,
               .languages = langs({"en", "es", "fr", "de", "it", "pt", "nl", "ru", "zh",
                                   "ja", "ko", "pl", "uk", "cs", "ar", "tr", "sv", "fi",
                                   "da", "no", "ro", "hu", "el", "he", "ca"}),
               .supports_streaming = true,
               .supports_diarization = false,
               .recommended = true,
               .repo = repo_id("WENDRO_PARAKEET_TDT_REPO", "istupakov/parakeet-tdt-0.6b-v3-onnx"),
               .repo_setting = "WENDRO_PARAKEET_TDT_REPO",
               .files = {"encoder-model.onnx", "encoder-model.onnx.data",
                         "decoder_joint-model.onnx", "vocab.txt"},
               .extra_files = {}});

  // While WENDRO_EOU_REPO is unset the entry is still listed, but its `repo` is empty and a
  // download ends at once with an error that names the setting.
  c.push_back({.id = "parakeet-eou-120m",
               .family = EngineFamily::Parakeet,
               .name = "Parakeet EOU 120M",
               .description = "Lightweight real-time, English only",
               .size_mb = 481,
               .languages = langs({"en"}),
               .supports_streaming = true,
               .supports_diarization = false,
               .recommended = false,
               // No public repository with this layout is known: only the setting names one.
               .repo = repo_id("WENDRO_EOU_REPO", ""),
               .repo_setting = "WENDRO_EOU_REPO",
               .files = {"realtime_eou_120m-v1-onnx/encoder.onnx",
                         "realtime_eou_120m-v1-onnx/decoder_joint.onnx",
                         "realtime_eou_120m-v1-onnx/tokenizer.json"},
               .extra_files = {}});

  // Holds just what differs between the Whisper entries; the loop below fills in the rest alike
  // for each.
  struct WhisperRow {
    const char* id;
    const char* name;
    const char* description;
    std::uint64_t size_mb;
    const char* file;
  };
  const WhisperRow whisper_rows[] = {
      {"whisper-tiny", "Whisper Tiny", "Tiny and fast, good for quick notes", 75, "ggml-tiny.bin"},
      {"whisper-small", "Whisper Small", "Good balance of speed and accuracy, many languages", 466,
       "ggml-small.bin"},
      {"whisper-large-v3-turbo", "Whisper Large v3 Turbo",
       "Highest accuracy for Whisper, many languages", 1600, "ggml-large-v3-turbo.bin"},
  };
  for (const auto& w : whisper_rows) {
    // The rows share one repository setting, so a replacement repository has to serve the files of
    // all three.
    c.push_back({.id = w.id,
                 .family = EngineFamily::Whisper,
                 .name = w.name,
                 .description = w.description,
                 .size_mb = w.size_mb,
                 .languages = whisper_languages(),
                 .supports_streaming = false,
                 .supports_diarization = false,
                 .recommended = false,
                 .repo = repo_id("WENDRO_WHISPER_REPO", "ggerganov/whisper.cpp"),
                 .repo_setting = "WENDRO_WHISPER_REPO",
                 .files = {w.file},
                 .extra_files = {}});
  }

  // The dictionary is an extra file: its first value is the name it gets in the model's directory,
  // its second a complete address outside the hub repository. It is fetched after the voices and
  // model files.
  c.push_back({.id = "kokoro-v1-0-q8f16",
               .family = EngineFamily::Kokoro,
               .name = "Kokoro TTS v1.0 (Quantized)",
               .description = "Natural-sounding voices, 51 voices, 8 languages",
               .size_mb = 111,
               .languages = langs({"en", "es", "fr", "hi", "it", "ja", "pt", "zh"}),
               .supports_streaming = false,
               .supports_diarization = false,
               .recommended = true,
               .repo = repo_id("WENDRO_KOKORO_REPO", "onnx-community/Kokoro-82M-v1.0-ONNX"),
               .repo_setting = "WENDRO_KOKORO_REPO",
               .files = {"onnx/model_q8f16.onnx", "tokenizer.json", "voices/af_heart.bin",
                         "voices/af_sky.bin", "voices/am_adam.bin", "voices/am_michael.bin",
                         "voices/bf_emma.bin", "voices/bm_daniel.bin"},
               .extra_files = {{"cmudict-0.7b", cmudict_url()}}});

  c.push_back({.id = "llm-qwen3-4b",
               .family = EngineFamily::Llm,
               .name = "Qwen3 4B",
               .description = "Cleans up grammar, punctuation, and filler words",
               .size_mb = 2600,
               .languages = langs({"en", "zh", "es", "fr", "de", "ja", "ko", "pt", "ar", "ru"}),
               .supports_streaming = false,
               .supports_diarization = false,
               .recommended = true,
               .repo = repo_id("WENDRO_QWEN3_REPO", "Qwen/Qwen3-4B-GGUF"),
               .repo_setting = "WENDRO_QWEN3_REPO",
               .files = {"Qwen3-4B-Q4_K_M.gguf"},
               .extra_files = {}});

  return c;
}

// Matches the id exactly, including case, and gives nullopt for an unknown one. Each call builds
// the entire catalog, so keep the result rather than calling this in a tight loop.
std::optional<ModelDefinition> find_model(std::string_view id) {
  for (auto& m : get_catalog()) {
    // `m` is a reference into the temporary catalog, so the move hands its strings and lists to
    // the caller instead of copying them.
    if (m.id == id) return std::move(m);
  }
  return std::nullopt;
}

// Codes are compared exactly: "en" gives "English", while "EN" or "en-US" gives "Unknown". The
// result views static text and never dangles.
std::string_view language_name(std::string_view code) {
  for (const auto& [c, name] : kLanguageNames) {
    if (c == code) return name;
  }
  return "Unknown";
}

// The ordered type keeps the keys in the order they are set here. Repository, setting name and
// file lists are not included, so a reader of the JSON cannot see them.
nlohmann::ordered_json to_json(const ModelDefinition& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["family"] = std::string(family_word(m.family));
  j["name"] = m.name;
  j["description"] = m.description;
  j["sizeMb"] = m.size_mb;
  j["languages"] = m.languages;
  j["supportsStreaming"] = m.supports_streaming;
  j["supportsDiarization"] = m.supports_diarization;
  j["recommended"] = m.recommended;
  return j;
}

nlohmann::ordered_json catalog_to_json(const std::vector<ModelDefinition>& catalog) {
  // Starting from an explicit array makes an empty catalog come out as [] and not as null.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& m : catalog) arr.push_back(to_json(m));
  return arr;
}

// Decides from the text alone, without touching the disk, whether a path stays below the directory
// it is joined to. An absolute path must fail because joining one with std::filesystem discards
// the directory in front of it.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  // A zero byte would end the path early once it is passed on as a C string, so the name opened
  // would differ from the one checked here.
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Checks one segment per round. For "voices/af_sky.bin" the slash is at 6, so "voices" is
  // tested, `start` becomes 7, and "af_sky.bin" is the last segment. "a/" fails because the rest
  // after its slash is empty, and "a/../b" fails at its second segment. A name such as "..a"
  // passes, since only whole segments are compared.
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;  // also rejects a leading "/"
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace wendro::model_catalog
