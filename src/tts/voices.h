// The voices of the voice model: one style file per voice in its "voices" folder, named after
// the voice id ("af_heart.bin"). Turns ids into displayable records and lists what is on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "src/store/json.h"
#include "src/tts/synthesis.h"

namespace wendro::tts {

struct VoiceInfo {
  std::string id;        // "af_heart"
  std::string name;      // "Heart (American English)"
  std::string language;  // "American English"
  std::string gender;    // "Female" or "Male"
  bool operator==(const VoiceInfo&) const = default;
};

// {"id", "name", "language", "gender"} in this order; a list as an array in list order.
json::Json to_json(const VoiceInfo& v);
json::Json to_json(const std::vector<VoiceInfo>& list);

// None when the id's first two characters are not a known language and gender prefix.
std::optional<VoiceInfo> voice_info_from_id(const std::string& id);

// af_heart, af_sky, am_adam, am_michael, bf_emma, bm_daniel.
std::vector<VoiceInfo> get_default_voice_list();

// The voices of the "*.bin" files in `voices_dir`, sorted by id; the default list when the
// folder is missing or unreadable or holds no voice. Never fails.
std::vector<VoiceInfo> voices_in(const std::filesystem::path& voices_dir);

// The style table of one voice: "<model_dir>/voices/<voice>.bin", rows of kStyleRowBytes, read
// once per speak. `voice` names a file of that folder and nothing else.
struct VoiceTable {
  std::vector<char> bytes;
  std::size_t rows() const { return bytes.size() / kStyleRowBytes; }
};
Result<VoiceTable> read_voice(const std::filesystem::path& model_dir, const std::string& voice);

// The style of a model input of `padded_len` ids: that row of the table, or its last one.
Result<std::vector<float>> style_row(const VoiceTable& t, std::size_t padded_len);

}  // namespace wendro::tts
