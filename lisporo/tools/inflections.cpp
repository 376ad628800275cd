// How often the -s, -ed and -ing rules give the dictionary's own reading: every lower-case gold
// word with a plain reading that ends in "s", "ed" or "ing" is taken out of both dictionaries, and
// the rule for its suffix reads it from what is left. Words whose rule finds no stem (the stem is
// not in the dictionaries, or was itself taken out) are not counted.
//   build/lisporo/lisporo_inflections [--british] [--misses N]
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "lisporo/g2p.h"

namespace {

bool lower_letters(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The dictionary text without the lines of the given keys (one entry per line in these files).
std::string without(std::string_view json, const std::unordered_set<std::string>& keys) {
  std::string out;
  out.reserve(json.size());
  size_t at = 0;
  while (at < json.size()) {
    size_t nl = json.find('\n', at);
    if (nl == std::string_view::npos) nl = json.size();
    std::string_view line = json.substr(at, nl + 1 - at);
    at = nl + 1;
    size_t q = line.find('"');
    size_t q2 = q == std::string_view::npos ? q : line.find('"', q + 1);
    if (q2 != std::string_view::npos && keys.count(std::string(line.substr(q + 1, q2 - q - 1)))) continue;
    out.append(line);
  }
  // Taking out the last entry leaves a comma before the closing brace.
  size_t close = out.rfind('}');
  size_t last = out.find_last_not_of(" \n", close == std::string::npos ? 0 : close - 1);
  if (last != std::string::npos && out[last] == ',') out.erase(last, 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool british = false;
  int show_misses = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--british") == 0) british = true;
    if (std::strcmp(argv[i], "--misses") == 0 && i + 1 < argc) show_misses = std::atoi(argv[++i]);
  }
  lisporo::G2PData data = lisporo::embedded_data(british);

  // The candidates, from the gold dictionary as shipped.
  lisporo::Arena arena;
  std::deque<lisporo::TaggedEntry> tagged;
  lisporo::Dictionary gold;
  if (!lisporo::parse_dictionary(data.gold, arena, tagged, gold)) {
    std::fprintf(stderr, "the gold dictionary does not parse\n");
    return 1;
  }
  struct Candidate {
    std::string word, reading;
  };
  std::vector<Candidate> candidates;
  std::unordered_set<std::string> keys;
  for (const auto& item : gold.items()) {
    std::string_view w = item.key;
    if (item.value.tagged != nullptr || !lower_letters(w)) continue;
    if (!ends_with(w, "s") && !ends_with(w, "ed") && !ends_with(w, "ing")) continue;
    candidates.push_back({std::string(w), std::string(item.value.text)});
    keys.insert(std::string(w));
  }

  std::string gold_left = without(data.gold, keys), silver_left = without(data.silver, keys);
  std::string error;
  auto lex = lisporo::Lexicon::create(british, gold_left, silver_left, error);
  if (!lex) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  struct Tally {
    const char* name;
    int counted = 0, same = 0;
  } tallies[] = {{"-s"}, {"-ed"}, {"-ing"}};
  int misses_shown = 0;
  for (const Candidate& c : candidates) {
    int k = ends_with(c.word, "ing") ? 2 : ends_with(c.word, "ed") ? 1 : 0;
    lisporo::Lookup r = k == 0   ? lex->stem_s(c.word, "NNS", std::nullopt, nullptr)
                        : k == 1 ? lex->stem_ed(c.word, "VBD", std::nullopt, nullptr)
                                 : lex->stem_ing(c.word, "VBG", std::nullopt, nullptr);
    if (!r) continue;
    ++tallies[k].counted;
    if (r->phonemes == c.reading) {
      ++tallies[k].same;
    } else if (misses_shown < show_misses) {
      std::printf("miss: %s rule %s dictionary %s\n", c.word.c_str(), r->phonemes.c_str(), c.reading.c_str());
      ++misses_shown;
    }
  }
  int counted = 0, same = 0;
  for (const Tally& t : tallies) {
    std::printf("%-5s %6d words with a known stem, %6d read as the dictionary does (%.1f%%)\n",
                t.name, t.counted, t.same, t.counted ? 100.0 * t.same / t.counted : 0.0);
    counted += t.counted;
    same += t.same;
  }
  std::printf("all   %6d words with a known stem, %6d read as the dictionary does (%.1f%%)\n", counted,
              same, counted ? 100.0 * same / counted : 0.0);
  return 0;
}
