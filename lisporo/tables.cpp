// Parsing the embedded tables. This file alone includes the JSON parser, and it is built for the
// vector instructions the parser's fast path needs.
#include "lisporo/json.h"
#include "lisporo/lexicon.h"
#include "lisporo/tagger.h"

namespace lisporo {
namespace {

// Splits at line feeds (a carriage return before one goes too), trims each line and keeps the
// lines in order; no line follows a final line feed.
std::vector<std::string_view> split_classes(std::string_view text) {
  std::vector<std::string_view> lines;
  auto trim = [](std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(trim(text.substr(at, nl - at)));
    at = nl + 1;
  }
  return lines;
}

}  // namespace

bool parse_dictionary(std::string_view json_text, Arena& arena, std::deque<TaggedEntry>& tagged,
                      Dictionary& out) {
  json::Reader reader(json_text, arena);
  // About one entry per 35 bytes in the shipped files, and growing adds about as many again.
  out.reserve(json_text.size() / 35 * 2);
  return reader.each_member([&](std::string_view key, simdjson::ondemand::value value) {
    simdjson::ondemand::json_type type;
    if (value.type().get(type)) return false;
    if (type == simdjson::ondemand::json_type::string) {
      std::string_view phonemes;
      if (!reader.string(value, phonemes)) return false;
      out.insert_or_assign(key, PhonemeEntry{phonemes, nullptr});
      return true;
    }
    if (type != simdjson::ondemand::json_type::object) return false;
    TaggedEntry entry;
    bool ok = reader.each_member(value, [&](std::string_view tag, simdjson::ondemand::value v) {
      simdjson::ondemand::json_type t;
      if (v.type().get(t)) return false;
      if (t == simdjson::ondemand::json_type::null) {
        bool is_null = false;
        if (v.is_null().get(is_null) || !is_null) return false;
        entry.readings.emplace_back(tag, std::nullopt);
        return true;
      }
      std::string_view phonemes;
      if (t != simdjson::ondemand::json_type::string || !reader.string(v, phonemes)) return false;
      entry.readings.emplace_back(tag, phonemes);
      return true;
    });
    if (!ok) return false;
    tagged.push_back(std::move(entry));
    out.insert_or_assign(key, PhonemeEntry{{}, &tagged.back()});
    return true;
  });
}

bool AveragedPerceptron::load(std::string_view weights_json, std::string_view class_list) {
  classes_ = split_classes(class_list);
  FlatMap<uint32_t> class_index;
  for (uint32_t i = 0; i < classes_.size(); ++i) class_index.insert_or_assign(classes_[i], i);

  json::Reader reader(weights_json, arena_);
  features_.reserve(weights_json.size() / 64);
  weights_.reserve(weights_json.size() / 16);
  return reader.each_member([&](std::string_view feature, simdjson::ondemand::value value) {
    Span span{static_cast<uint32_t>(weights_.size()), 0};
    bool ok = reader.each_member(value, [&](std::string_view cls, simdjson::ondemand::value v) {
      double w;
      if (v.get_double().get(w)) return false;
      // A class outside the list can never win, so its weights are not kept.
      if (const uint32_t* idx = class_index.find(cls)) {
        weights_.push_back(Weight{*idx, static_cast<float>(w)});
      }
      return true;
    });
    if (!ok) return false;
    span.count = static_cast<uint32_t>(weights_.size()) - span.begin;
    features_.insert_or_assign(feature, span);
    return true;
  });
}

bool parse_tag_dictionary(std::string_view json_text, Arena& arena,
                          FlatMap<std::string_view>& out) {
  json::Reader reader(json_text, arena);
  return reader.each_member([&](std::string_view word, simdjson::ondemand::value value) {
    std::string_view tag;
    if (!reader.string(value, tag)) return false;
    out.insert_or_assign(word, tag);
    return true;
  });
}

}  // namespace lisporo
