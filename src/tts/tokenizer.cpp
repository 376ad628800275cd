/*
 * Builds a map from single characters to integer ids out of a tokenizer.json, and uses it to turn
 * phoneme text into model input. The path entry reads the file, checks its encoding and hands the
 * text to the parsing entry, which looks up model, then vocab. Structural faults come back as
 * errors, while single vocab entries that do not fit are skipped. Encoding only reads the map.
 */
#include "src/tts/tokenizer.h"

#include <fmt/format.h>

#include <limits>

#include "src/store/json.h"
#include "base/log.h"
#include "base/regular_file.h"
#include "base/utf8.h"

namespace wendro::tts {
namespace {

constexpr const char* kTokenizerLog = "wendro_lib::phonemizer";

Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = read_regular_file(path);
  if (!text) return text;
  if (!utf8::valid(*text)) return err("stream did not contain valid UTF-8");
  return text;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& [k, v] : object.members)
    if (k == key) found = &v;  // the last of repeated keys counts
  return found;
}

}  // namespace

Result<KokoroTokenizer> KokoroTokenizer::from_tokenizer_json(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return err(fmt::format("Failed to read tokenizer.json: {}", text.error()));
  return from_json_text(*text);
}

Result<KokoroTokenizer> KokoroTokenizer::from_json_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return err(fmt::format("Invalid tokenizer JSON: {}", doc.error()));
  using Kind = json::Value::Kind;
  // A root or model that is not an object gives null here, so [1, 2] and {"model": "x"} both end
  // in the missing-vocab error.
  const json::Value* model = doc->kind == Kind::Object ? member(*doc, "model") : nullptr;
  const json::Value* vocab = model && model->kind == Kind::Object ? member(*model, "vocab") : nullptr;
  if (!vocab) return err("Missing model.vocab in tokenizer.json");
  if (vocab->kind != Kind::Object) return err("vocab is not an object");

  KokoroTokenizer t;
  for (const auto& [key, value] : vocab->members) {
    std::size_t i = 0;
    if (key.empty()) continue;
    char32_t c = utf8::next(key, i);
    if (i != key.size()) continue;  // not exactly one character
    // An id above the int64 maximum would change value in the cast, so it is skipped, like
    // fractions, strings and nulls.
    if (value.kind == Kind::Unsigned &&
        value.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      t.vocab_[c] = static_cast<std::int64_t>(value.unsigned_value);
    else if (value.kind == Kind::Negative)
      t.vocab_[c] = value.negative_value;
  }
  log::info(kTokenizerLog, "Loaded Kokoro tokenizer with {} tokens", t.vocab_.size());
  return t;
}

std::vector<std::int64_t> KokoroTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> ids;
  // A character takes at least one byte, so the byte count plus the two zeros is enough for one
  // allocation.
  ids.reserve(text.size() + 2);
  ids.push_back(0);
  for (std::size_t i = 0; i < text.size();) {
    auto it = vocab_.find(utf8::next(text, i));
    if (it != vocab_.end()) ids.push_back(it->second);
  }
  ids.push_back(0);
  return ids;
}

}  // namespace wendro::tts
