// Parsing the embedded tables. This file alone includes the JSON parser, and it is built for the
// vector instructions the parser's fast path needs.
#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The tables as they are generated: objects, strings, null, and numbers without an exponent.
// Read here directly, several times faster than through the general parser; a text outside that
// shape (an exponent, a fault) makes a read fail, and the caller then reads the whole text with
// the general parser, which decides. What this reader accepts it reads exactly as the general
// parser does. Strings are views into the text; the few with escapes are unescaped into `arena`.
// Which part of a top-level object a reader reads: all of it, or one side of a cut (middle_cut).
enum class Cut { kNone, kOpening, kClosing };

class PlainText {
 public:
  PlainText(std::string_view s, Arena& arena)
      : p_(s.data()), end_(s.data() + s.size()), arena_(arena) {}

  // An object: fn(key) after each key's colon, which reads the value.
  template <typename Fn>
  bool object(Fn&& fn) {
    return members(Cut::kNone, fn);
  }

  // The members of an object, or of one part of an object cut in two at a member boundary: the
  // opening part runs from the brace to the comma after its last member, the closing part from a
  // key to the brace. The opening part ending just after a comma confirms the cut, as it is read
  // from the object's start.
  template <typename Fn>
  bool members(Cut part, Fn&& fn) {
    if (part != Cut::kClosing && !eat('{')) return false;
    if (part == Cut::kNone && eat('}')) return true;
    for (;;) {
      std::string_view key;
      if (!string(key) || !eat(':') || !fn(key)) return false;
      if (eat(',')) {
        if (part == Cut::kOpening && at_end()) return true;
        continue;
      }
      return part != Cut::kOpening && eat('}');
    }
  }

  char peek() {
    skip();
    return p_ < end_ ? *p_ : '\0';
  }
  bool at_end() {
    skip();
    return p_ == end_;
  }

  bool string(std::string_view& out) {
    if (!eat('"')) return false;
    const char* begin = p_;
    skip_plain_bytes();
    for (; p_ < end_; ++p_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(begin, static_cast<size_t>(p_ - begin));
        ++p_;
        return true;
      }
      if (c == '\\') return escaped(begin, out);
      if (c < 0x20) return false;
    }
    return false;
  }

  bool null() {
    skip();
    if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) return false;
    p_ += 4;
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)? with at most 15 digits: the digits and the power of ten are both
  // exact doubles, so their quotient is the correctly rounded value, as the general parser gives.
  bool number(double& out) {
    skip();
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    const char* first = p_;
    uint64_t digits = 0;
    int count = 0, decimals = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') digits = digits * 10 + uint64_t(*p_++ - '0'), ++count;
    if (count == 0 || (*first == '0' && count > 1)) return false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
        digits = digits * 10 + uint64_t(*p_++ - '0'), ++decimals;
      if (decimals == 0) return false;
    }
    if (count + decimals > 15) return false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return false;
    double v = static_cast<double>(digits) / kPow10[decimals];
    out = negative ? -v : v;
    return true;
  }

 private:
  void skip() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }
  bool eat(char c) {
    skip();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // Past the bytes of a string that need no look (all but a quote, a backslash or a control
  // character), sixteen at a time while sixteen remain; the byte loop decides the rest. Strings
  // were a third of reading the tables byte by byte.
  void skip_plain_bytes() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (end_ - p_ >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(c, last_control), c);
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, backslash)), control);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask != 0) {
        p_ += __builtin_ctz(mask);
        return;
      }
      p_ += 16;
    }
#endif
  }

  // The rest of a string holding an escape; p_ is at its first backslash.
  bool escaped(const char* begin, std::string_view& out) {
    for (; p_ < end_; ++p_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '\\') {
        if (++p_ == end_) return false;
      } else if (c == '"') {
        break;
      } else if (c < 0x20) {
        return false;
      }
    }
    if (p_ == end_) return false;
    value_.clear();
    if (!json::unescape(begin, p_, value_)) return false;
    ++p_;
    out = arena_.store(value_);
    return true;
  }

  const char* p_;
  const char* end_;
  Arena& arena_;
  std::string value_;
};

// One top-level object (or a part of one cut by middle_cut) read by PlainText, with the UTF-8
// check the general parser makes; a cut falls after an ASCII comma, so each part is checked alone.
template <typename Fn>
bool read_plain(std::string_view text, Arena& arena, Fn&& fn, Cut part = Cut::kNone) {
  if (!simdjson::validate_utf8(text.data(), text.size())) return false;
  PlainText in(text, arena);
  return in.members(part, [&](std::string_view key) { return fn(in, key); }) && in.at_end();
}

// Where an object's text may be cut in two for two readers: just after the comma that follows the
// first closing brace past the middle. A guess (the brace may sit in a string), which the opening
// part's reader confirms; npos when there is no such place.
size_t middle_cut(std::string_view text) {
  for (size_t at = text.find('}', text.size() / 2); at != std::string_view::npos;
       at = text.find('}', at + 1)) {
    size_t next = text.find_first_not_of(" \t\r\n", at + 1);
    if (next == std::string_view::npos) return next;
    if (text[next] == ',') return next + 1;
  }
  return std::string_view::npos;
}

bool plain_dictionary(std::string_view text, Arena& arena, std::deque<TaggedEntry>& tagged,
                      Dictionary& out) {
  // Read first, then indexed in one pass that can fetch ahead.
  bool ok = read_plain(text, arena, [&](PlainText& in, std::string_view key) {
    std::string_view phonemes;
    if (in.peek() == '"') {
      if (!in.string(phonemes)) return false;
      out.append(key, PhonemeEntry{phonemes, nullptr});
      return true;
    }
    TaggedEntry entry;
    bool ok = in.object([&](std::string_view tag) {
      if (in.peek() == 'n') {
        if (!in.null()) return false;
        entry.readings.emplace_back(tag, std::nullopt);
        return true;
      }
      if (!in.string(phonemes)) return false;
      entry.readings.emplace_back(tag, phonemes);
      return true;
    });
    if (!ok) return false;
    tagged.push_back(std::move(entry));
    out.append(key, PhonemeEntry{{}, &tagged.back()});
    return true;
  });
  if (ok) out.index_appended();
  return ok;
}

// How often `c` occurs in `text`; in blocks of fixed length, which the compiler turns into vector
// compares (a plain count over the megabytes of a table was a visible part of the build).
size_t count_of(std::string_view text, char c) {
  constexpr size_t kBlock = 64;
  size_t n = 0, i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    unsigned in_block = 0;
    for (size_t j = 0; j < kBlock; ++j) in_block += text[i + j] == c;
    n += in_block;
  }
  for (; i < text.size(); ++i) n += text[i] == c;
  return n;
}

// Entries of a dictionary text: at most one per line, as it is written; at least one per 64 KiB
// whatever its layout, so a one-line text is not sized at nothing.
size_t entry_estimate(std::string_view text) {
  return count_of(text, '\n') + text.size() / 65536 + 1;
}

// The features (appended, not indexed) and weights read from the weights text or a part of it.
struct WeightsPart {
  FlatMap<AveragedPerceptron::Span> features;
  std::vector<AveragedPerceptron::Weight, LargeAllocator<AveragedPerceptron::Weight>> weights;
  Arena arena;
};

// The features and weights of one part of the weights text; the classes outside the list are
// left out, as they can never win.
bool read_weights(std::string_view text, Cut part, const FlatMap<uint32_t>& class_index,
                  WeightsPart& out) {
  // Every feature opens an object and every weight follows a colon: sized once, exactly for the
  // generated text. The opening half takes the closing one's after it, which the cut at the middle
  // makes about as large; with an eighth to spare, a slightly larger one moves nothing.
  const size_t colons = count_of(text, ':');
  const size_t objects = count_of(text, '{');
  const auto room = [&](size_t n) { return part == Cut::kOpening ? n * 9 / 4 : n; };
  out.features.reserve(room(objects));
  out.weights.reserve(room(colons > objects ? colons - objects : 0));
  return read_plain(text, out.arena, [&](PlainText& in, std::string_view feature) {
    AveragedPerceptron::Span span{static_cast<uint32_t>(out.weights.size()), 0};
    bool ok = in.object([&](std::string_view cls) {
      double w;
      if (!in.number(w)) return false;
      if (const uint32_t* idx = class_index.find(cls)) {
        out.weights.push_back(AveragedPerceptron::Weight{*idx, static_cast<float>(w)});
      }
      return true;
    });
    if (!ok) return false;
    span.count = static_cast<uint32_t>(out.weights.size()) - span.begin;
    out.features.append(feature, span);
    return true;
  }, part);
}

}  // namespace

bool parse_dictionary(std::string_view json_text, Arena& arena, std::deque<TaggedEntry>& tagged,
                      Dictionary& out) {
  // Growing adds about as many entries again: the table is sized once, for both.
  const size_t entries = entry_estimate(json_text);
  out.reserve(entries * 2);
  if (plain_dictionary(json_text, arena, tagged, out)) return true;
  out = Dictionary();
  tagged.clear();
  out.reserve(entries * 2);
  json::Reader reader(json_text, arena);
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

  // The largest table, and the longest read of a build: its two halves are read at once, and
  // joined in order (a feature written twice keeps its later weights, as when read whole).
  const size_t cut = middle_cut(weights_json);
  WeightsPart opening, closing;
  bool plain = false;
  if (cut == std::string_view::npos) {
    plain = read_weights(weights_json, Cut::kNone, class_index, opening);
  } else {
    bool closing_ok = false;
    std::thread second([&] {
      closing_ok = read_weights(weights_json.substr(cut), Cut::kClosing, class_index, closing);
    });
    plain = read_weights(weights_json.substr(0, cut), Cut::kOpening, class_index, opening);
    second.join();
    plain = plain && closing_ok;
  }
  if (plain) {
    features_ = std::move(opening.features);
    weights_ = std::move(opening.weights);
    const auto offset = static_cast<uint32_t>(weights_.size());
    weights_.insert(weights_.end(), closing.weights.begin(), closing.weights.end());
    for (const auto& item : closing.features.items())
      features_.append(item.key, Span{item.value.begin + offset, item.value.count});
    features_.index_appended();
    part_arenas_.push_back(std::move(opening.arena));
    part_arenas_.push_back(std::move(closing.arena));
    return true;
  }
  features_ = FlatMap<Span>();
  weights_.clear();
  json::Reader reader(weights_json, arena_);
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
  bool plain = read_plain(json_text, arena, [&](PlainText& in, std::string_view word) {
    std::string_view tag;
    if (!in.string(tag)) return false;
    out.insert_or_assign(word, tag);
    return true;
  });
  if (plain) return true;
  out = FlatMap<std::string_view>();
  json::Reader reader(json_text, arena);
  return reader.each_member([&](std::string_view word, simdjson::ondemand::value value) {
    std::string_view tag;
    if (!reader.string(value, tag)) return false;
    out.insert_or_assign(word, tag);
    return true;
  });
}

}  // namespace lisporo
