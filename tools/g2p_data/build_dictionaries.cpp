// Builds the four pronouncing dictionaries of the G2P engine from free sources:
//
//   build_dictionaries --cmudict <index.js> --festival <cmudict-0.4.out>
//                      --us <american-english> --us-large <american-english-large>
//                      --gb <british-english> --gb-large <british-english-large> --out <dir>
//
// writes us_gold.json, us_silver.json, gb_gold.json and gb_silver.json into <dir>.
//
// American readings are CMUdict's ARPAbet turned into the engine's symbols (one letter per
// diphthong and affricate, the stress mark right before its vowel) with the common American
// refinements: a flap for t between a vowel and an unstressed vowel, "ᵻ" in "-ed" after t/d and in
// "-es"/"'s" after a sibilant, lax vowels before a final r.
//
// British readings are derived by rule from the same American sources, for the words of the
// British word lists:
//   - spelling: a British form that CMUdict lacks is looked up under its American spelling
//     (-our/-or, -ise/-ize, -yse/-yze, -tre/-ter, -ogue/-og, -ll-/-l-, -ence/-ense, ae/oe → e,
//     -mme → -m), and that entry's sounds are used;
//   - no r after a vowel unless a vowel follows: er → ɜː/ə, ar → ɑː, or → ɔː, air → eə,
//     ear → ɪə, ure → ʊə, ire → Iə, our → Wə;
//   - the American ɑ splits into ɒ where the spelling has o (or a after w/qu: "want") and ɑː
//     elsewhere; ɔ is ɒ when spelled with a lone o ("dog") and ɔː otherwise ("law", "all");
//   - æ is ɑː in the stressed "bath" words: before f, th, s followed by p/t/k, in -ss words, and
//     by stem before a nasal ("dance", "example", "can't");
//   - oʊ is "Q" (əʊ), the long vowels carry "ː" when stressed (iː, uː), no flap, "ɪ" for "ᵻ";
//   - unstressed -ary/-ory lose their American secondary stress ("secretary" → -təɹi).
//
// Gold holds the words of the word lists (in their listed case), the letters, a short list of weak
// function-word forms and the entries whose reading depends on the part of speech: Festival's
// homographs (its n/v/j entries matched to CMUdict's variants) and a short hand-checked list. Silver
// holds the rest of CMUdict, letters-only keys. Keys with "." or a leading/trailing apostrophe, and
// "X's" where X itself is known, are left out: the tokenizer never produces the former and the
// suffix rules read the latter.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "common.h"

namespace g2p_data {
namespace {

struct Phone {
  std::string name;  // ARPAbet without the stress digit: "AH", "T"
  int stress = -1;   // 0, 1, 2 for vowels, -1 for consonants
};
using Pron = std::vector<Phone>;

bool is_vowel(const Phone& p) { return p.stress >= 0; }

using Tagged = std::vector<std::pair<std::string, std::optional<std::string>>>;
using Entry = std::variant<std::string, Tagged>;
using Dict = std::map<std::string, Entry>;  // byte order of UTF-8 keys is code-point order

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
bool is_lower_ascii_word(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '\''; });
}
bool letters_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}
bool ends_with(const std::string& s, std::string_view t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// ------------------------------------------------------------------ sources

Pron parse_arpabet(std::string_view text) {
  Pron pron;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) {
      std::string tok(text.substr(i, j - i));
      Phone p;
      if (std::isdigit(static_cast<unsigned char>(tok.back()))) {
        p.stress = tok.back() - '0';
        tok.pop_back();
      }
      p.name = tok;
      pron.push_back(p);
    }
    i = j;
  }
  return pron;
}

// CMUdict as shipped in the npm package: `  "word(2)": "W ER1 D # comment",`, lower-case words,
// variants in file order.
std::map<std::string, std::vector<Pron>> load_cmudict(const std::string& path) {
  std::map<std::string, std::vector<Pron>> dict;
  for (const std::string& line : split_lines(read_file(path))) {
    std::size_t q1 = line.find('"');
    if (q1 == std::string::npos) continue;
    std::size_t q2 = line.find('"', q1 + 1);
    std::size_t q3 = line.find('"', q2 + 1);
    std::size_t q4 = line.rfind('"');
    if (q2 == std::string::npos || q3 == std::string::npos || q4 <= q3) continue;
    std::string word = line.substr(q1 + 1, q2 - q1 - 1);
    std::string value = line.substr(q3 + 1, q4 - q3 - 1);
    if (std::size_t hash = value.find('#'); hash != std::string::npos) value.resize(hash);
    if (std::size_t paren = word.find('('); paren != std::string::npos && word.back() == ')')
      word.resize(paren);
    Pron pron = parse_arpabet(value);
    if (!pron.empty()) dict[word].push_back(std::move(pron));
  }
  if (dict.size() < 100000) die("CMUdict looks truncated: " + path);
  return dict;
}

struct Homograph {
  std::string tag;  // "n", "v", "j"
  Pron pron;        // stress 1 on the vowel of a stressed syllable, 0 elsewhere
};

// Festival's lexicon: `("record" n (((r eh) 1) ((k er d) 0)))`; only part-of-speech marked
// entries are kept.
std::map<std::string, std::vector<Homograph>> load_festival(const std::string& path) {
  static const std::set<std::string> vowels = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh",
                                               "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"};
  std::map<std::string, std::vector<Homograph>> out;
  for (const std::string& line : split_lines(read_file(path))) {
    if (line.size() < 4 || line[0] != '(' || line[1] != '"') continue;
    std::size_t q = line.find('"', 2);
    if (q == std::string::npos) continue;
    std::string word = line.substr(2, q - 2);
    std::size_t t0 = q + 2;
    std::size_t t1 = line.find(' ', t0);
    if (t1 == std::string::npos) continue;
    std::string tag = line.substr(t0, t1 - t0);
    if (tag != "n" && tag != "v" && tag != "j") continue;
    Homograph h{tag, {}};
    for (std::size_t i = t1; i < line.size(); ++i) {
      if (line[i] != '(' || i + 1 >= line.size() || !std::islower(static_cast<unsigned char>(line[i + 1])))
        continue;
      std::size_t close = line.find(')', i);
      if (close == std::string::npos || close + 2 >= line.size()) break;
      int stress = line[close + 2] - '0';
      std::string phones = line.substr(i + 1, close - i - 1);
      std::istringstream in(phones);
      std::string ph;
      while (in >> ph) {
        Phone p;
        if (vowels.count(ph)) {
          p.stress = stress > 0 ? 1 : 0;
          if (ph == "ax") {
            ph = "ah";
            p.stress = 0;
          }
        }
        for (char& c : ph) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        p.name = ph;
        h.pron.push_back(p);
      }
      i = close;
    }
    if (!h.pron.empty()) out[word].push_back(std::move(h));
  }
  return out;
}

// Word list lines, by their lower-case form.
using Forms = std::map<std::string, std::vector<std::string>>;
void load_words(const std::string& path, Forms& forms) {
  for (const std::string& w : split_lines(read_file(path)))
    if (!w.empty()) forms[lower(w)].push_back(w);
}

// ------------------------------------------------------------------ sounds to symbols

const std::string kPrimary = "ˈ";
const std::string kSecondary = "ˌ";

bool coda_r(const Pron& p, std::size_t i) {  // phone i+1 is R and no vowel follows it
  return i + 1 < p.size() && p[i + 1].name == "R" && (i + 2 >= p.size() || !is_vowel(p[i + 2]));
}

// The spelling's vowel letter groups, matched to the vowels of the reading when their counts
// agree: the British rules need to know whether a vowel was written with "o" or "a".
std::vector<std::string> vowel_spellings(const std::string& word, std::size_t vowel_count,
                                         std::vector<char>& letter_before, std::vector<char>& letter_after) {
  std::vector<std::string> groups;
  std::string w = lower(word);
  auto vowel_letter = [&](std::size_t i) {
    char c = w[i];
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') return true;
    return c == 'y' && i > 0;
  };
  for (std::size_t i = 0; i < w.size();) {
    if (!vowel_letter(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < w.size() && vowel_letter(j)) ++j;
    groups.push_back(w.substr(i, j - i));
    letter_before.push_back(i > 0 ? w[i - 1] : ' ');
    letter_after.push_back(j < w.size() ? w[j] : ' ');
    i = j;
  }
  // A final silent e ("make") or "-es"/"-ed" with no vowel of its own.
  if (groups.size() == vowel_count + 1 && groups.back() == "e" &&
      (ends_with(w, "e") || ends_with(w, "es") || ends_with(w, "ed"))) {
    groups.pop_back();
    letter_before.pop_back();
    letter_after.pop_back();
  }
  if (groups.size() != vowel_count) {
    groups.clear();
    letter_before.clear();
    letter_after.clear();
  }
  return groups;
}

bool sibilant(const std::string& name) {
  return name == "S" || name == "Z" || name == "SH" || name == "ZH" || name == "CH" || name == "JH";
}

std::string convert(const std::string& word, const Pron& p, bool british) {
  static const std::map<std::string, std::string> consonants = {
      {"B", "b"}, {"CH", "ʧ"}, {"D", "d"}, {"DH", "ð"}, {"F", "f"}, {"G", "ɡ"}, {"HH", "h"},
      {"JH", "ʤ"}, {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"}, {"NG", "ŋ"}, {"P", "p"},
      {"R", "ɹ"}, {"S", "s"}, {"SH", "ʃ"}, {"T", "t"}, {"TH", "θ"}, {"V", "v"}, {"W", "w"},
      {"Y", "j"}, {"Z", "z"}, {"ZH", "ʒ"}};
  std::size_t vowel_count = 0;
  for (const Phone& ph : p) vowel_count += is_vowel(ph);
  std::vector<char> before, after;
  std::vector<std::string> spell = vowel_spellings(word, vowel_count, before, after);
  const std::string w = lower(word);

  // The reduced vowel before the final consonant of "-ed" after t/d and "-es"/"'s" after a
  // sibilant.
  std::size_t reduced = std::string::npos;
  if (p.size() >= 3) {
    const Phone& v = p[p.size() - 2];
    bool weak = v.stress == 0 && (v.name == "IH" || v.name == "AH");
    const std::string& c = p[p.size() - 3].name;
    if (weak && ends_with(w, "ed") && p.back().name == "D" && (c == "T" || c == "D"))
      reduced = p.size() - 2;
    if (weak && (ends_with(w, "es") || ends_with(w, "'s")) && p.back().name == "Z" && sibilant(c))
      reduced = p.size() - 2;
  }

  std::string out;
  std::size_t vi = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Phone& ph = p[i];
    if (!is_vowel(ph)) {
      if (ph.name == "R" && i > 0 && p[i - 1].name == "ER") continue;  // Festival's "er r"
      if (ph.name == "R" && british) {
        // Non-rhotic: an r stays only before a vowel; vowels before a dropped r took it in.
        if (i + 1 >= p.size() || !is_vowel(p[i + 1])) continue;
      }
      if (ph.name == "T" && !british && i > 0 && i + 1 < p.size()) {
        const Phone& prev = p[i - 1];
        const Phone& next = p[i + 1];
        bool after = is_vowel(prev) || prev.name == "R";
        bool before_weak = is_vowel(next) && next.stress == 0;
        // Not before a syllabic n ("button", "mountain").
        bool syllabic_n = next.name == "AH" && i + 2 < p.size() && p[i + 2].name == "N" &&
                          (i + 3 >= p.size() || !is_vowel(p[i + 3]));
        if (after && before_weak && !syllabic_n) {
          out += "ɾ";
          continue;
        }
      }
      auto it = consonants.find(ph.name);
      out += it != consonants.end() ? it->second : lower(ph.name);
      continue;
    }
    const std::string letters = vi < spell.size() ? spell[vi] : std::string();
    const char letter_before = vi < before.size() ? before[vi] : ' ';
    const char letter_after = vi < after.size() ? after[vi] : ' ';
    ++vi;
    const bool r_next = coda_r(p, i);
    std::string mark = ph.stress == 1 ? kPrimary : ph.stress == 2 ? kSecondary : "";
    std::string v;
    const std::string& n = ph.name;
    if (!british) {
      if (n == "AA") v = "ɑ";
      else if (n == "AE") v = "æ";
      else if (n == "AH") v = ph.stress == 0 ? "ə" : "ʌ";
      else if (n == "AO") v = "ɔ";
      else if (n == "AW") v = "W";
      else if (n == "AY") v = "I";
      else if (n == "EH") v = "ɛ";
      else if (n == "ER") v = ph.stress == 0 ? "əɹ" : "ɜɹ";
      else if (n == "EY") v = r_next ? "ɛ" : "A";
      else if (n == "IH") v = "ɪ";
      else if (n == "IY") v = r_next ? "ɪ" : "i";
      else if (n == "OW") v = r_next ? "ɔ" : "O";
      else if (n == "OY") v = "Y";
      else if (n == "UH") v = "ʊ";
      else if (n == "UW") v = r_next ? "ʊ" : "u";
      else v = lower(n);
      if (i == reduced) v = "ᵻ";
      out += mark + v;
      continue;
    }
    // British.
    const bool long_ok = ph.stress > 0;
    const bool has_o = letters.find('o') != std::string::npos;
    const bool known = !letters.empty();
    if (n == "AA") {
      // Spellings that do not hold an a or an o were matched to the wrong vowel ("jukeboxes"):
      // the word's letters decide then.
      const bool aligned = known && (has_o || letters.find('a') != std::string::npos);
      // American cot-caught merger: "caught", "bought", "awful" have the British ɔː.
      const bool thought = letters == "au" || (letters == "a" && letter_after == 'w') ||
                           (letters == "ou" && w.find("ought") != std::string::npos);
      const bool wa = (letters == "a" && (letter_before == 'w' || letter_before == 'u')) ||
                      (letters == "ua" && letter_before == 'q');  // "want", "quality"
      if (r_next) v = "ɑː";
      else if (thought) v = "ɔː";
      else if (aligned ? (has_o || wa) : (w.find('o') != std::string::npos))
        v = "ɒ";
      else v = "ɑː";
    } else if (n == "AE") {
      bool bath = false;
      if (ph.stress == 1 && i + 1 < p.size()) {
        const std::string& c1 = p[i + 1].name;
        const std::string c2 = i + 2 < p.size() ? p[i + 2].name : "";
        if ((c1 == "F" || c1 == "TH" || c1 == "S") && (c2 == "T" || c2 == "K" || c2 == "P"))
          bath = true;
        if ((c1 == "F" || c1 == "TH") && c2.empty()) bath = true;
        if (c1 == "S" && c2.empty() && ends_with(w, "ss")) bath = true;
      }
      // The "bath" words before a nasal or l and a few more, by their stems (the stressed a of
      // "dance", "example", "half"); -ss words that keep æ.
      static const char* const bath_stems[] = {
          "dance", "chance", "glance", "prance", "trance", "france", "advance", "enhance",
          "answer", "plant", "grant", "chant", "slant", "aunt", "branch", "demand", "command",
          "remand", "example", "sample", "advantage", "rather", "banana", "castle", "fasten",
          "calf", "half", "laugh", "draught", "can't", "shan't"};
      static const char* const short_ss[] = {"mass", "lass", "crass", "bass", "morass", "amass"};
      if (ph.stress == 1 && !bath)
        for (const char* stem : bath_stems) bath = bath || w.rfind(stem, 0) == 0;
      for (const char* word_ss : short_ss) bath = bath && w != word_ss;
      v = bath ? "ɑː" : "æ";
    } else if (n == "AH") {
      v = ph.stress == 0 ? "ə" : "ʌ";
    } else if (n == "AO") {
      // Unmatched spellings: an o without au/aw/al/ough around it is the short vowel ("chocolate").
      bool lone_o = known ? (letters == "o")
                          : (w.find('o') != std::string::npos && w.find("au") == std::string::npos &&
                             w.find("aw") == std::string::npos && w.find("al") == std::string::npos &&
                             w.find("ough") == std::string::npos && w.find("oa") == std::string::npos);
      // Before r and a vowel the American vowel is ɔ in "story" and "moral" alike; the British
      // short one is told by a few spellings ("horrible", "majority", "historic", "foreign").
      bool short_before_r = false;
      for (const char* sp : {"orr", "orit", "oric", "orei", "orest", "oran", "moral", "coral"})
        short_before_r = short_before_r || w.find(sp) != std::string::npos;
      if (r_next) v = "ɔː";
      else if (i + 1 < p.size() && p[i + 1].name == "R") v = lone_o && short_before_r ? "ɒ" : "ɔː";
      else v = lone_o ? "ɒ" : "ɔː";
    } else if (n == "AW") {
      v = r_next ? "Wə" : "W";
    } else if (n == "AY") {
      v = r_next ? "Iə" : "I";
    } else if (n == "EH") {
      v = r_next ? "eə" : "ɛ";
    } else if (n == "ER") {
      bool vowel_next = i + 1 < p.size() && is_vowel(p[i + 1]);
      if (ph.stress == 0) v = vowel_next ? "əɹ" : "ə";
      else v = vowel_next ? "ʌɹ" : "ɜː";
    } else if (n == "EY") {
      v = r_next ? "eə" : "A";
    } else if (n == "IH") {
      v = r_next ? "ɪə" : "ɪ";
    } else if (n == "IY") {
      v = r_next ? "ɪə" : long_ok ? "iː" : "i";
    } else if (n == "OW") {
      v = r_next ? "ɔː" : "Q";
    } else if (n == "OY") {
      v = "Y";
    } else if (n == "UH") {
      v = r_next ? "ʊə" : "ʊ";
    } else if (n == "UW") {
      v = r_next ? "ʊə" : long_ok ? "uː" : "u";
    } else {
      v = lower(n);
    }
    // -ary/-ory: the American secondary stress on the penultimate vowel goes, the vowel reduces.
    if (ph.stress == 2 && (n == "EH" || n == "AO") && i + 3 == p.size() && p[i + 1].name == "R" &&
        p[i + 2].name == "IY" && (ends_with(w, "ary") || ends_with(w, "ory"))) {
      mark.clear();
      v = "ə";
    }
    if (i == reduced) v = "ɪ";
    out += mark + v;
  }
  return out;
}

// ------------------------------------------------------------------ fixed entries

struct Letter {
  const char* us;
  const char* gb;
};
// Letter names, A to Z.
const std::array<Letter, 26> kLetters = {{
    {"ˈA", "ˈA"},       {"bˈi", "bˈiː"},   {"sˈi", "sˈiː"},   {"dˈi", "dˈiː"},
    {"ˈi", "ˈiː"},      {"ˈɛf", "ˈɛf"},    {"ʤˈi", "ʤˈiː"},   {"ˈAʧ", "ˈAʧ"},
    {"ˈI", "ˈI"},       {"ʤˈA", "ʤˈA"},    {"kˈA", "kˈA"},    {"ˈɛl", "ˈɛl"},
    {"ˈɛm", "ˈɛm"},     {"ˈɛn", "ˈɛn"},    {"ˈO", "ˈQ"},      {"pˈi", "pˈiː"},
    {"kjˈu", "kjˈuː"},  {"ˈɑɹ", "ˈɑː"},    {"ˈɛs", "ˈɛs"},    {"tˈi", "tˈiː"},
    {"jˈu", "jˈuː"},    {"vˈi", "vˈiː"},   {"dˈʌbəlju", "dˈʌbəljuː"},
    {"ˈɛks", "ˈɛks"},   {"wˈI", "wˈI"},    {"zˈi", "zˈɛd"},
}};

// Letter names in ARPAbet, to tell a spelled-out acronym from one read as a word.
const std::array<const char*, 26> kLetterSounds = {
    "EY", "B IY", "S IY", "D IY", "IY", "EH F", "JH IY", "EY CH", "AY", "JH EY", "K EY", "EH L",
    "EH M", "EH N", "OW", "P IY", "K Y UW", "AA R", "EH S", "T IY", "Y UW", "V IY",
    "D AH B AH L Y UW", "EH K S", "W AY", "Z IY"};

// Weak forms of function words: read without stress inside a phrase.
struct Weak {
  const char* word;
  const char* us;
  const char* gb;
};
const Weak kWeakForms[] = {
    {"the", "ðə", "ðə"},     {"to", "tə", "tə"},       {"of", "əv", "ɒv"},
    {"and", "ænd", "ænd"},   {"for", "fɔɹ", "fɔː"},    {"from", "fɹʌm", "fɹɒm"},
    {"at", "æt", "æt"},      {"or", "ɔɹ", "ɔː"},       {"as", "æz", "æz"},
    {"than", "ðæn", "ðæn"},  {"your", "jʊɹ", "jɔː"},   {"were", "wɜɹ", "wɜː"},
    {"was", "wʌz", "wɒz"},   {"are", "ɑɹ", "ɑː"},      {"his", "hɪz", "hɪz"},
    {"her", "hɜɹ", "hɜː"},   {"them", "ðɛm", "ðɛm"},   {"would", "wʊd", "wʊd"},
    {"could", "kʊd", "kʊd"}, {"should", "ʃʊd", "ʃʊd"},
};

// Hand-checked entries whose reading depends on the part of speech or on what follows.
struct HandTagged {
  const char* word;
  Tagged us;
  Tagged gb;
};
std::vector<HandTagged> hand_tagged() {
  using T = Tagged;
  return {
      {"AA", T{{"DEFAULT", "ˈɑˌɑ"}, {"NOUN", std::nullopt}},
       T{{"DEFAULT", "ˈɑːˌɑː"}, {"NOUN", std::nullopt}}},
      // "won't go" against "I won't.": a full stress only at the end of a phrase.
      {"won't", T{{"DEFAULT", "wOnt"}, {"None", "wˈOnt"}}, T{{"DEFAULT", "wQnt"}, {"None", "wˈQnt"}}},
      {"could've", T{{"DEFAULT", "kʊdəv"}, {"None", "kˈʊdəv"}},
       T{{"DEFAULT", "kʊdəv"}, {"None", "kˈʊdəv"}}},
      {"couldn't", T{{"DEFAULT", "kʊdənt"}, {"None", "kˈʊdənt"}},
       T{{"DEFAULT", "kʊdənt"}, {"None", "kˈʊdənt"}}},
      {"there's", T{{"DEFAULT", "ðɛɹz"}, {"None", "ðˈɛɹz"}}, T{{"DEFAULT", "ðeəz"}, {"None", "ðˈeəz"}}},
      {"grown-up", T{{"ADJ", "ɡɹˌOnˈʌp"}, {"DEFAULT", "ɡɹˈOnˌʌp"}},
       T{{"ADJ", "ɡɹˌQnˈʌp"}, {"DEFAULT", "ɡɹˈQnˌʌp"}}},
      {"overdub", T{{"DEFAULT", "ˌOvəɹdˈʌb"}, {"NOUN", "ˈOvəɹdˌʌb"}},
       T{{"DEFAULT", "ˌQvədˈʌb"}, {"NOUN", "ˈQvədˌʌb"}}},
      // Past tense and participle against the present; "used to" against "used".
      {"read", T{{"DEFAULT", "ɹˈid"}, {"VBD", "ɹˈɛd"}, {"VBN", "ɹˈɛd"}},
       T{{"DEFAULT", "ɹˈiːd"}, {"VBD", "ɹˈɛd"}, {"VBN", "ɹˈɛd"}}},
      {"used", T{{"DEFAULT", "jˈuzd"}, {"VBD", "jˈust"}}, T{{"DEFAULT", "jˈuːzd"}, {"VBD", "jˈuːst"}}},
      // Festival's verb keeps the noun's stress.
      {"defect", T{{"DEFAULT", "dˈifɛkt"}, {"VERB", "dɪfˈɛkt"}}, T{{"DEFAULT", "dˈiːfɛkt"}, {"VERB", "dɪfˈɛkt"}}},
      {"defects", T{{"DEFAULT", "dˈifɛkts"}, {"VERB", "dɪfˈɛkts"}},
       T{{"DEFAULT", "dˈiːfɛkts"}, {"VERB", "dɪfˈɛkts"}}},
      // Festival marks the adjective with the noun's stress.
      {"minute", T{{"ADJ", "mˌInˈut"}, {"DEFAULT", "mˈɪnət"}}, T{{"ADJ", "mˌInjˈuːt"}, {"DEFAULT", "mˈɪnɪt"}}},
  };
}

// ------------------------------------------------------------------ building

struct Sources {
  std::map<std::string, std::vector<Pron>> cmu;
  std::map<std::string, std::vector<Homograph>> festival;
  Forms us, gb;  // word-list forms (standard and large lists together)
};

bool same_phones(const Pron& a, const Pron& b) {
  if (a.size() != b.size()) return false;
  int pa = -1, pb = -1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name) return false;
    if (pa < 0 && a[i].stress == 1) pa = static_cast<int>(i);
    if (pb < 0 && b[i].stress == 1) pb = static_cast<int>(i);
  }
  return pa == pb || pb < 0;  // an entry without any stress matches on its sounds alone
}

// Festival's stress has no secondary level: a syllable after the first stressed one gets it.
Pron festival_to_cmu(Pron p) {
  bool seen = false;
  for (Phone& ph : p)
    if (ph.stress == 1) {
      if (seen) ph.stress = 2;
      seen = true;
    }
  return p;
}

bool spelled_out(const std::string& upper, const Pron& pron) {
  std::string spelled, got;
  for (char c : upper) {
    if (c < 'A' || c > 'Z') return false;
    if (!spelled.empty()) spelled += ' ';
    spelled += kLetterSounds[c - 'A'];
  }
  for (const Phone& p : pron) {
    if (!got.empty()) got += ' ';
    got += p.name;
  }
  return spelled == got;
}

// The American spellings a British form may have in CMUdict.
std::vector<std::string> american_spellings(const std::string& w) {
  static const std::vector<std::pair<std::string, std::string>> rules = {
      {"our", "or"},   {"ise", "ize"},  {"isa", "iza"},   {"ising", "izing"}, {"yse", "yze"},
      {"ysing", "yzing"}, {"tre", "ter"}, {"tres", "ters"}, {"tred", "tered"}, {"ogue", "og"},
      {"lled", "led"}, {"lling", "ling"}, {"ller", "ler"}, {"ence", "ense"}, {"ae", "e"},
      {"oe", "e"},     {"mme", "m"},     {"ised", "ized"}, {"iser", "izer"}, {"ysed", "yzed"},
      {"yser", "yzer"}, {"tring", "tering"}};
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
      s.replace(pos, from.size(), to);
    return s;
  };
  std::vector<std::string> out;
  for (const auto& [from, to] : rules) {
    if (w.find(from) == std::string::npos) continue;
    std::string once = replace_all(w, from, to);
    out.push_back(once);
    for (const auto& [from2, to2] : rules)
      if (once.find(from2) != std::string::npos) out.push_back(replace_all(once, from2, to2));
  }
  return out;
}

// Which written form of a lower-case word becomes its key: the lower-case form when the list has
// it (the engine adds the capitalised one), else the capitalised, else the first listed.
std::optional<std::string> key_for(const std::string& w, const Forms& forms) {
  auto it = forms.find(w);
  if (it == forms.end()) return std::nullopt;
  const auto& list = it->second;
  if (std::find(list.begin(), list.end(), w) != list.end()) return w;
  for (const std::string& f : list) {
    std::string cap = w;
    cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    if (f == cap) return f;
  }
  std::vector<std::string> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  return sorted.front();
}

bool reachable_key(const std::string& key) {
  if (key.empty() || key.front() == '\'' || key.back() == '\'') return false;
  return key.find('.') == std::string::npos && key.find('-') == std::string::npos;
}

struct Built {
  Dict gold, silver;
};

Built build(const Sources& src, bool british) {
  Built out;
  const Forms& forms = british ? src.gb : src.us;
  std::set<std::string> gold_lower;  // lower-case forms that have a gold key

  auto add_gold = [&](const std::string& key, Entry e) {
    out.gold[key] = std::move(e);
    gold_lower.insert(lower(key));
  };

  // 1. Word-list words CMUdict can read (British: also through the American spelling).
  for (const auto& [w, list] : forms) {
    if (!is_lower_ascii_word(w)) continue;
    const std::vector<Pron>* prons = nullptr;
    std::string spelling = w;
    if (auto it = src.cmu.find(w); it != src.cmu.end()) {
      prons = &it->second;
    } else if (british) {
      for (const std::string& us : american_spellings(w))
        if (auto it2 = src.cmu.find(us); it2 != src.cmu.end()) {
          prons = &it2->second;
          spelling = us;
          break;
        }
    }
    if (!prons) continue;
    if (ends_with(w, "'s") && src.cmu.count(w.substr(0, w.size() - 2))) continue;
    std::optional<std::string> key = key_for(w, forms);
    if (!key || !reachable_key(*key)) continue;
    const Pron& pron = prons->front();
    std::string reading = convert(spelling, pron, british);
    // Short acronyms that are read as a word: the word reading by default, never as a noun
    // spelled out.
    bool all_caps = key->size() >= 2 && std::all_of(key->begin(), key->end(), [](char c) {
      return c >= 'A' && c <= 'Z';
    });
    if (all_caps && key->size() <= 3 && !spelled_out(*key, pron)) {
      // CMUdict's first reading of a short acronym is often the lower-case word's ("UN" as "un"):
      // take a spelled-out variant, or leave the key to the engine's letter-by-letter reading.
      auto spelled = std::find_if(prons->begin(), prons->end(),
                                  [&](const Pron& v) { return spelled_out(*key, v); });
      if (spelled != prons->end()) add_gold(*key, convert(spelling, *spelled, british));
      continue;
    }
    add_gold(*key, reading);
    // The listed acronym beside the word ("US" beside "us", "ID" beside "id") gets its own key
    // when CMUdict spells it out in a variant.
    for (const std::string& f : list) {
      bool caps = f.size() >= 2 && f.size() <= 4 && f != *key &&
                  std::all_of(f.begin(), f.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      if (!caps || spelled_out(f, pron)) continue;
      auto spelled = std::find_if(prons->begin(), prons->end(),
                                  [&](const Pron& v) { return spelled_out(f, v); });
      if (spelled != prons->end()) add_gold(f, convert(spelling, *spelled, british));
    }
  }

  // 2. Festival's homographs: each part of speech takes the CMUdict variant with its sounds and
  //    main stress, or Festival's own reading; the first CMUdict variant is the default.
  for (const auto& [w, homs] : src.festival) {
    // Only true homographs: Festival lists the word under two parts of speech at least (a lone
    // tagged entry is mostly a variant with a reduced vowel, "carousing" n).
    std::set<std::string> kinds;
    for (const Homograph& h : homs) kinds.insert(h.tag);
    if (kinds.size() < 2) continue;
    std::optional<std::string> key = key_for(w, forms);
    if (!key || !reachable_key(*key)) continue;
    auto cm = src.cmu.find(w);
    Tagged tagged;
    std::string def;
    if (cm != src.cmu.end()) def = convert(w, cm->second.front(), british);
    else def = convert(w, festival_to_cmu(homs.front().pron), british);
    tagged.push_back({"DEFAULT", def});
    for (const Homograph& h : homs) {
      std::string name = h.tag == "n" ? "NOUN" : h.tag == "v" ? "VERB" : "ADJ";
      std::string reading;
      bool matched = false;
      if (cm != src.cmu.end())
        for (const Pron& p : cm->second)
          if (same_phones(p, h.pron)) {
            reading = convert(w, p, british);
            matched = true;
            break;
          }
      if (!matched) reading = convert(w, festival_to_cmu(h.pron), british);
      if (reading == def) continue;
      if (std::any_of(tagged.begin(), tagged.end(), [&](const auto& kv) { return kv.first == name; }))
        continue;
      tagged.push_back({name, reading});
    }
    if (tagged.size() < 2) continue;
    std::sort(tagged.begin(), tagged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    add_gold(*key, std::move(tagged));
  }

  // 3. Fixed entries: letters, weak forms, the hand-checked tagged words, a few telling readings.
  for (int i = 0; i < 26; ++i) {
    std::string upper(1, static_cast<char>('A' + i)), low(1, static_cast<char>('a' + i));
    std::string reading = british ? kLetters[i].gb : kLetters[i].us;
    add_gold(upper, reading);
    add_gold(low, reading);
  }
  for (const Weak& wf : kWeakForms) add_gold(wf.word, std::string(british ? wf.gb : wf.us));
  for (HandTagged& h : hand_tagged()) {
    Tagged t = british ? h.gb : h.us;
    std::sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    add_gold(h.word, std::move(t));
  }
  add_gold("'Merica", std::string(british ? "mˈɛɹɪkə" : "mˈɛɹəkə"));
  if (!british) {
    add_gold("hello", std::string("həlˈoʊ"));
    add_gold("eight", std::string("ˈeɪt"));
  } else {
    add_gold("can't", std::string("kˈɑːnt"));
  }

  // 4. Silver: the rest of CMUdict, letters-only keys.
  for (const auto& [w, prons] : src.cmu) {
    if (!letters_only(w) || gold_lower.count(w)) continue;
    out.silver[w] = convert(w, prons.front(), british);
  }
  return out;
}

// ------------------------------------------------------------------ output

std::string to_json(const Dict& dict) {
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, entry] : dict) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    append_json_string(out, key);
    out += ": ";
    if (const auto* s = std::get_if<std::string>(&entry)) {
      append_json_string(out, *s);
      continue;
    }
    out += "{\n";
    const Tagged& t = std::get<Tagged>(entry);
    for (std::size_t i = 0; i < t.size(); ++i) {
      out += "    ";
      append_json_string(out, t[i].first);
      out += ": ";
      if (t[i].second) append_json_string(out, *t[i].second);
      else out += "null";
      out += i + 1 < t.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

}  // namespace
}  // namespace g2p_data

int main(int argc, char** argv) {
  using namespace g2p_data;
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* need : {"--cmudict", "--festival", "--us", "--us-large", "--gb", "--gb-large", "--out"})
    if (!args.count(need)) die(std::string("missing ") + need);

  Sources src;
  src.cmu = load_cmudict(args["--cmudict"]);
  src.festival = load_festival(args["--festival"]);
  load_words(args["--us"], src.us);
  load_words(args["--us-large"], src.us);
  load_words(args["--gb"], src.gb);
  load_words(args["--gb-large"], src.gb);
  for (Forms* f : {&src.us, &src.gb})
    for (auto& [k, v] : *f) {
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
    }

  const std::string dir = args["--out"];
  for (bool british : {false, true}) {
    Built b = build(src, british);
    const std::string prefix = british ? "gb" : "us";
    write_file(dir + "/" + prefix + "_gold.json", to_json(b.gold));
    write_file(dir + "/" + prefix + "_silver.json", to_json(b.silver));
    std::cerr << prefix << ": " << b.gold.size() << " gold, " << b.silver.size() << " silver\n";
  }
  return 0;
}
