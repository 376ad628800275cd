/*
 * Turns voice ids into displayable records and reads the style files behind them. Listing goes
 * from file names through the prefix table to sorted records, and falls back to a fixed list
 * wherever the folder gives nothing usable. Speaking takes another path: the whole style file is
 * read once into a table, from which one row of floats is then picked for each model input. Unlike
 * listing, that path reports its failures as errors.
 */
#include "src/tts/voices.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/regular_file.h"
#include "base/utf8.h"
#include "src/tts/dir_entries.h"
#include "src/tts/synthesis.h"

namespace wendro::tts {
namespace {

struct Prefix {
  std::string_view prefix, language, gender;
};

// There are no French or Chinese male voices, so "fm" and "zm" are not voices.
constexpr Prefix kPrefixes[] = {
    {"af", "American English", "Female"}, {"am", "American English", "Male"},
    {"bf", "British English", "Female"},  {"bm", "British English", "Male"},
    {"ef", "Spanish", "Female"},          {"em", "Spanish", "Male"},
    {"ff", "French", "Female"},           {"hf", "Hindi", "Female"},
    {"hm", "Hindi", "Male"},              {"if", "Italian", "Female"},
    {"im", "Italian", "Male"},            {"jf", "Japanese", "Female"},
    {"jm", "Japanese", "Male"},           {"pf", "Portuguese", "Female"},
    {"pm", "Portuguese", "Male"},         {"zf", "Chinese", "Female"},
};

// Each id must start with a prefix from the table above, since the default list dereferences the
// lookup result without a check.
constexpr std::string_view kDefaultIds[] = {"af_heart", "af_sky",  "am_adam",
                                            "am_michael", "bf_emma", "bm_daniel"};

}  // namespace

json::Json to_json(const VoiceInfo& v) {
  return json::Json{{"id", v.id}, {"name", v.name}, {"language", v.language}, {"gender", v.gender}};
}

json::Json to_json(const std::vector<VoiceInfo>& list) {
  json::Json out = json::Json::array();
  for (const auto& v : list) out.push_back(to_json(v));
  return out;
}

std::optional<VoiceInfo> voice_info_from_id(const std::string& id) {
  const Prefix* p = nullptr;
  // Only the first two characters decide, and case matters. An id shorter than that matches no
  // entry.
  for (const auto& candidate : kPrefixes)
    if (std::string_view(id).substr(0, 2) == candidate.prefix) p = &candidate;
  if (!p) return std::nullopt;
  std::string_view part = id;
  // The name is the part between the first and second underscore: "af_heart" and "af_heart_v2"
  // both give "heart". Without an underscore the whole id is used, so "af" stays "af".
  if (auto first = part.find('_'); first != std::string_view::npos) {
    part.remove_prefix(first + 1);
    part = part.substr(0, part.find('_'));
  }
  VoiceInfo v;
  v.id = id;
  v.language = p->language;
  v.gender = p->gender;
  v.name = utf8::capitalize_first(part) + " (" + v.language + ")";
  return v;
}

std::vector<VoiceInfo> get_default_voice_list() {
  std::vector<VoiceInfo> out;
  for (auto id : kDefaultIds) out.push_back(*voice_info_from_id(std::string(id)));
  return out;
}

std::vector<VoiceInfo> voices_in(const std::filesystem::path& voices_dir) {
  std::error_code ec;
  // With the error code passed in, a failed check counts as a missing folder and throws nothing.
  if (!std::filesystem::exists(voices_dir, ec)) return get_default_voice_list();
  auto names = dir_entry_names(voices_dir);
  if (!names) return get_default_voice_list();
  std::vector<VoiceInfo> found;
  for (const std::string& raw : *names) {
    std::string name = utf8::lossy(raw);
    constexpr std::string_view kExt = ".bin";
    if (!name.ends_with(kExt)) continue;
    while (name.ends_with(kExt)) name.resize(name.size() - kExt.size());
    if (auto v = voice_info_from_id(name)) found.push_back(std::move(*v));
  }
  if (found.empty()) return get_default_voice_list();
  // Equal ids are both kept, in the order the folder listing gave them.
  std::stable_sort(found.begin(), found.end(),
                   [](const VoiceInfo& a, const VoiceInfo& b) { return a.id < b.id; });
  return found;
}

// The id becomes part of a path, so separators are refused to keep the lookup inside the voices
// folder. The explicit length 3 is needed for the search set to include the NUL character, which
// would otherwise end the literal early.
Result<VoiceTable> read_voice(const std::filesystem::path& model_dir, const std::string& voice) {
  // A voice id names a file of the voices folder and nothing else.
  bool plain = !voice.empty() && voice.find_first_of(std::string_view("/\\\0", 3)) ==
                                     std::string::npos && voice != "." && voice != "..";
  std::filesystem::path path = model_dir / "voices" / (voice + ".bin");
  std::error_code ec;
  // The disk is touched only when the id is plain; both cases give the same message.
  if (!plain || !std::filesystem::exists(path, ec))
    return err(fmt::format("Voice file not found: {}", voice));
  auto bytes = read_regular_file(path);
  if (!bytes) return err(fmt::format("Failed to read voice file: {}", bytes.error()));
  VoiceTable t;
  t.bytes.assign(bytes->begin(), bytes->end());
  return t;
}

Result<std::vector<float>> style_row(const VoiceTable& t, std::size_t padded_len) {
  if (t.rows() == 0) return err("Voice file is empty");
  // With 510 rows, a length of 12 picks row 12 and a length of 600 picks row 509. The empty table
  // must be ruled out first, or the subtraction would wrap around.
  std::size_t row = std::min(t.rows() - 1, padded_len);
  std::size_t offset = row * kStyleRowBytes;
  if (offset + kStyleRowBytes > t.bytes.size())
    return err(fmt::format("Voice file too small: need {} bytes at offset {}, have {}",
                           kStyleRowBytes, offset, t.bytes.size()));
  std::vector<float> style(kStyleWidth);
  const auto* p = reinterpret_cast<const unsigned char*>(t.bytes.data() + offset);
  for (std::size_t k = 0; k < kStyleWidth; ++k) {
    // Floats are stored little-endian and assembled byte by byte, so the result does not depend on
    // the machine's byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0.
    std::uint32_t bits = std::uint32_t(p[4 * k]) | std::uint32_t(p[4 * k + 1]) << 8 |
                         std::uint32_t(p[4 * k + 2]) << 16 | std::uint32_t(p[4 * k + 3]) << 24;
    std::memcpy(&style[k], &bits, 4);
  }
  return style;
}

}  // namespace wendro::tts
