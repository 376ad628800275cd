// The fixed catalog of models the application knows, and English names for language codes.
// Nothing outside this catalog can be downloaded or loaded.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::model_catalog {

// In this order; the first two are the speech-recognition families.
enum class EngineFamily { Parakeet, Whisper, Kokoro, Llm };

// "parakeet", "whisper", "kokoro", "llm": the JSON value and the family's directory name.
std::string_view family_word(EngineFamily family);
bool is_speech_family(EngineFamily family);

struct ExtraFile {
  std::string name;  // path inside the model directory
  std::string url;   // full address it is fetched from

  bool operator==(const ExtraFile&) const = default;
};

struct ModelDefinition {
  std::string id;
  EngineFamily family = EngineFamily::Parakeet;
  std::string name;
  std::string description;
  std::uint64_t size_mb = 0;
  std::vector<std::string> languages;
  bool supports_streaming = false;
  bool supports_diarization = false;
  bool recommended = false;
  // Never sent to the pages.
  std::string repo;                    // model-hub repository the `files` come from ("" when unset)
  std::string repo_setting;            // the environment variable that replaces `repo`
  std::vector<std::string> files;      // relative paths, "/"-separated, in the repo and on disk
  std::vector<ExtraFile> extra_files;  // fetched from their own address

  bool operator==(const ModelDefinition&) const = default;
};

// The hub's base address (no trailing "/"): $WENDRO_MODEL_HUB_URL, else the compiled-in default.
std::string hub_base_url();
// Full address of the CMU pronouncing dictionary: $WENDRO_CMUDICT_URL, else the compiled-in
// default.
std::string cmudict_url();

// The seven entries, built afresh on every call; the caller owns the list.
std::vector<ModelDefinition> get_catalog();

// The first entry whose id equals `id` byte for byte.
std::optional<ModelDefinition> find_model(std::string_view id);

// English name of a language code ("haw" -> "Hawaiian"); "Unknown" for anything not in the table.
std::string_view language_name(std::string_view code);

// The entry as the pages see it: id, family, name, description, sizeMb, languages,
// supportsStreaming, supportsDiarization, recommended, in that order. repo and files stay out.
nlohmann::ordered_json to_json(const ModelDefinition& model);
nlohmann::ordered_json catalog_to_json(const std::vector<ModelDefinition>& catalog);

// True for a relative path that stays inside the directory it is joined to: non-empty,
// "/"-separated segments that are neither empty, "." nor "..", and no "\" or NUL anywhere.
bool is_safe_relative_path(std::string_view path);

}  // namespace wendro::model_catalog
