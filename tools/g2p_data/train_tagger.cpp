// Trains the G2P engine's part-of-speech tagger on the Brown corpus and writes its three tables:
//
//   train_tagger --brown <corpus dir> --out <dir> [--iterations 8] [--prune 1.0]
//
// writes weights.json, classes.txt and tags.json into <dir> and reports the accuracy on a held-out
// tenth of the sentences (every tenth one), measured with the written tables exactly as the engine
// tags: tag dictionary first, then the fourteen features, float sums, the last best class wins.
//
// The corpus is made to look like what the engine tags: Brown's tags are mapped to the 45 classes,
// its quotes become '"', each token is cut with the engine's own token pattern, and the full stop
// that ends a sentence is dropped (the speech front end strips it before tagging). The model is
// an averaged perceptron trained for a few passes over the shuffled training sentences (fixed seed,
// our own Fisher-Yates over mt19937, so every build gets the same tables); averaged weights are
// rounded to three decimals and small ones pruned.
#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "base/utf8.h"
#include "common.h"

namespace g2p_data {
namespace {

namespace fs = std::filesystem;
namespace utf8 = wendro::utf8;

const std::array<const char*, 45> kClasses = {
    "#",   "$",   "''",  "(",    ")",   ",",    ".",   ":",  "CC",  "CD",  "DT",  "EX",
    "FW",  "IN",  "JJ",  "JJR",  "JJS", "LS",   "MD",  "NN", "NNP", "NNPS", "NNS", "PDT",
    "POS", "PRP", "PRP$", "RB",  "RBR", "RBS",  "RP",  "SYM", "TO", "UH",  "VB",  "VBD",
    "VBG", "VBN", "VBP", "VBZ", "WDT", "WP",   "WP$", "WRB", "``"};

int class_index(const std::string& name) {
  for (std::size_t i = 0; i < kClasses.size(); ++i)
    if (name == kClasses[i]) return static_cast<int>(i);
  die("unknown class " + name);
}

// ------------------------------------------------------------------ the engine's token pattern

class TokenPattern {
 public:
  TokenPattern() {
    // Verbose mode; the same seven branches, in the same order, as the engine's tokenizer.
    static const char* pattern =
        "(?:^['‘’]+)"
        " | (?:(?:^-)?(?:\\d?[,.]?\\d)+)"
        " | (?:[\\-_]+)"
        " | (?:['‘’]{2,})"
        " | (?:\\p{L}+(?:[''']\\p{L}+)*)"
        " | (?:[^\\s\\-_0-9\\p{L}''])"
        " | (?:['‘’]+$)";
    OnigEncoding enc = ONIG_ENCODING_UTF8;
    onig_initialize(&enc, 1);
    OnigErrorInfo err;
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern);
    if (onig_new(&regex_, p, p + std::strlen(pattern), ONIG_OPTION_EXTEND, ONIG_ENCODING_UTF8,
                 ONIG_SYNTAX_PERL, &err) != ONIG_NORMAL)
      die("token pattern does not compile");
    region_ = onig_region_new();
  }
  ~TokenPattern() {
    onig_region_free(region_, 1);
    onig_free(regex_);
    onig_end();
  }

  // Tokens of one run of non-space characters; the whole run when nothing matches.
  std::vector<std::string> split(const std::string& chunk) {
    std::vector<std::string> out;
    const auto* s = reinterpret_cast<const OnigUChar*>(chunk.data());
    const auto* end = s + chunk.size();
    const OnigUChar* start = s;
    while (start < end) {
      int r = onig_search(regex_, s, end, start, end, region_, ONIG_OPTION_NONE);
      if (r < 0) break;
      int b = region_->beg[0], e = region_->end[0];
      if (e <= b) break;
      out.push_back(chunk.substr(b, e - b));
      start = s + e;
    }
    if (out.empty()) out.push_back(chunk);
    return out;
  }

 private:
  regex_t* regex_ = nullptr;
  OnigRegion* region_ = nullptr;
};

// ------------------------------------------------------------------ Brown tags to classes

struct BrownToken {
  std::string word;
  std::string tag;  // Brown tag, lower case, as written
};

std::string strip_suffixes(std::string t, bool& title) {
  for (bool again = true; again;) {
    again = false;
    for (const char* suffix : {"-tl", "-hl", "-nc"}) {
      std::size_t n = std::strlen(suffix);
      if (t.size() > n && t.compare(t.size() - n, n, suffix) == 0) {
        if (std::string(suffix) == "-tl") title = true;
        t.resize(t.size() - n);
        again = true;
      }
    }
  }
  return t;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The Brown base tag (first part of a compound, without title, headline, negation and possessive
// marks) of token i.
std::string base_tag(const BrownToken& tok, bool& title, bool& possessive) {
  std::string t = tok.tag;
  title = false;
  possessive = false;
  if (std::size_t plus = t.find('+'); plus != std::string::npos && plus > 0) t.resize(plus);
  t = strip_suffixes(t, title);
  if (t.size() > 1 && t.back() == '*') t.pop_back();
  if (t != "pp$" && t != "pp$$" && t != "wp$" && t.size() > 1 && t.back() == '$') {
    t.pop_back();
    possessive = true;
  }
  return t;
}

std::string map_tag(const std::vector<BrownToken>& sent, std::size_t i, bool& possessive) {
  const BrownToken& tok = sent[i];
  const std::string w = lower_ascii(tok.word);
  bool title = false;
  if (tok.tag.rfind("fw-", 0) == 0) {
    possessive = false;
    return "FW";
  }
  std::string t = base_tag(tok, title, possessive);
  if (w == "to") return "TO";
  if (t == "." ) return w == ";" ? ":" : ".";
  if (t == "," || t == ":" || t == "(" || t == ")") return t;
  if (t == "--") return ":";
  if (t == "``") return "``";
  if (t == "''" || t == "'") return "''";
  if (t == "*") return "RB";
  if (title) {
    static const std::set<std::string> singular = {"nn", "np", "jj", "nr", "vbn", "vbg", "od", "pn",
                                                   "ap", "jjr", "jjs", "jjt", "vb", "vbd", "vbz", "rb"};
    if (singular.count(t)) return "NNP";
    if (t == "nns" || t == "nps" || t == "nrs") return "NNPS";
  }
  // vb, do and hv cover both the infinitive and the present tense; the present is told by the
  // subject in front (skipping adverbs and "not").
  auto base_or_present = [&]() -> std::string {
    for (std::size_t j = i; j-- > 0;) {
      bool tl = false, pos = false;
      std::string prev = base_tag(sent[j], tl, pos);
      if (prev == "rb" || prev == "*" || prev == "ql") continue;
      if (prev == "ppss" || prev == "nns" || prev == "nps" || prev == "wps" || prev == "wdt")
        return "VBP";
      break;
    }
    return "VB";
  };
  static const std::map<std::string, std::string> table = {
      {"abl", "PDT"}, {"abn", "DT"},  {"abx", "DT"},   {"at", "DT"},   {"be", "VB"},  {"bed", "VBD"},
      {"bedz", "VBD"}, {"beg", "VBG"}, {"bem", "VBP"}, {"ben", "VBN"}, {"ber", "VBP"}, {"bez", "VBZ"},
      {"cc", "CC"},   {"cd", "CD"},   {"cs", "IN"},    {"dod", "VBD"}, {"doz", "VBZ"}, {"dt", "DT"},
      {"dti", "DT"},  {"dts", "DT"},  {"dtx", "DT"},   {"ex", "EX"},   {"hvd", "VBD"}, {"hvg", "VBG"},
      {"hvn", "VBN"}, {"hvz", "VBZ"}, {"in", "IN"},    {"jj", "JJ"},   {"jjr", "JJR"}, {"jjs", "JJS"},
      {"jjt", "JJS"}, {"md", "MD"},   {"nc", "NN"},    {"nn", "NN"},   {"nns", "NNS"}, {"np", "NNP"},
      {"nps", "NNPS"}, {"od", "JJ"},  {"pn", "NN"},    {"pp$", "PRP$"}, {"pp$$", "PRP"}, {"ppl", "PRP"},
      {"ppls", "PRP"}, {"ppo", "PRP"}, {"pps", "PRP"}, {"ppss", "PRP"}, {"ql", "RB"}, {"qlp", "RB"},
      {"rb", "RB"},   {"rbr", "RBR"}, {"rbt", "RBS"},  {"rn", "RB"},   {"rp", "RP"},  {"to", "TO"},
      {"uh", "UH"},   {"vbd", "VBD"}, {"vbg", "VBG"},  {"vbn", "VBN"}, {"vbz", "VBZ"}, {"wdt", "WDT"},
      {"wp$", "WP$"}, {"wpo", "WP"},  {"wps", "WP"},   {"wql", "WRB"}, {"wrb", "WRB"}};
  if (t == "vb" || t == "do" || t == "hv") return base_or_present();
  if (t == "ap") {
    if (w == "more" || w == "less") return "JJR";
    if (w == "most" || w == "least") return "JJS";
    return "JJ";
  }
  // Days, months and holidays are proper nouns; "home", "today" are not.
  if (t == "nr" || t == "nrs") {
    bool cap = !tok.word.empty() && std::isupper(static_cast<unsigned char>(tok.word[0])) && i > 0;
    if (t == "nr") return cap ? "NNP" : "NN";
    return cap ? "NNPS" : "NNS";
  }
  if (auto it = table.find(t); it != table.end()) return it->second;
  return "NN";  // "nil" and the odd unknown tag
}

// The class of a token piece that holds no letter or digit, when a Brown token is cut in several.
std::string piece_class(const std::string& piece, bool possessive) {
  switch (piece[0]) {
    case ',': return ",";
    case '.': case '?': case '!': return ".";
    case ':': case ';': case '-': case '_': return ":";
    case '(': case '[': case '{': return "(";
    case ')': case ']': case '}': return ")";
    case '"': return "''";
    case '`': return "``";
    case '\'': return possessive ? "POS" : "''";
    case '$': return "$";
    case '#': return "#";
    case '%': return "NN";
    case '&': return "CC";
    default: return "SYM";
  }
}

bool has_alnum(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80);
  });
}

struct Sentence {
  std::vector<std::string> words;
  std::vector<int> tags;
  std::vector<bool> inner;  // a word piece of a cut token other than its last one
};

std::vector<Sentence> load_brown(const std::string& dir, TokenPattern& pattern) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() == 4 && name[0] == 'c' && std::isalpha(static_cast<unsigned char>(name[1])) &&
        std::isdigit(static_cast<unsigned char>(name[2])) && std::isdigit(static_cast<unsigned char>(name[3])))
      files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  if (files.size() < 500) die("Brown corpus looks incomplete in " + dir);

  std::unordered_map<std::string, std::vector<std::string>> split_cache;
  std::vector<Sentence> out;
  for (const std::string& name : files) {
    for (const std::string& line : split_lines(read_file(dir + "/" + name))) {
      std::vector<BrownToken> sent;
      std::istringstream in(line);
      std::string tok;
      while (in >> tok) {
        std::size_t slash = tok.rfind('/');
        if (slash == std::string::npos || slash == 0) continue;
        std::string word = tok.substr(0, slash);
        if (word == "``" || word == "''") word = "\"";
        sent.push_back({word, lower_ascii(tok.substr(slash + 1))});
      }
      if (sent.empty()) continue;
      Sentence s;
      for (std::size_t i = 0; i < sent.size(); ++i) {
        bool possessive = false;
        std::string cls = map_tag(sent, i, possessive);
        auto [it, fresh] = split_cache.try_emplace(sent[i].word);
        if (fresh) it->second = pattern.split(sent[i].word);
        const auto& pieces = it->second;
        std::size_t last_word = pieces.size();
        for (std::size_t p = 0; p < pieces.size(); ++p)
          if (has_alnum(pieces[p])) last_word = p;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
          const std::string& piece = pieces[p];
          std::string c = pieces.size() > 1 && !has_alnum(piece) ? piece_class(piece, possessive) : cls;
          s.words.push_back(piece);
          s.tags.push_back(class_index(c));
          s.inner.push_back(pieces.size() > 1 && has_alnum(piece) && p != last_word);
        }
      }
      // The speech front end strips the full stops that end the text it tags.
      while (!s.words.empty() && s.words.back() == ".") {
        s.words.pop_back();
        s.tags.pop_back();
        s.inner.pop_back();
      }
      if (!s.words.empty()) out.push_back(std::move(s));
    }
  }
  // Brown tags a compound as a whole ("four-year-old" JJ) where the engine tags its pieces: the
  // last piece keeps the compound's class, the others take the class their word has most often
  // on its own ("four" CD).
  std::unordered_map<std::string, std::array<int, 45>> alone;
  for (const Sentence& s : out)
    for (std::size_t i = 0; i < s.words.size(); ++i)
      if (!s.inner[i]) alone[s.words[i]][s.tags[i]]++;
  for (Sentence& s : out)
    for (std::size_t i = 0; i < s.words.size(); ++i) {
      if (!s.inner[i]) continue;
      auto it = alone.find(s.words[i]);
      if (it == alone.end()) continue;
      const auto& c = it->second;
      s.tags[i] = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
    }
  return out;
}

// ------------------------------------------------------------------ features

// Word as it enters the context list.
std::string normalise(const std::string& w) {
  if (w.find('-') != std::string::npos && w[0] != '-') return "!HYPHEN";
  {
    std::size_t i = !w.empty() && w[0] == '+' ? 1 : 0;
    bool digits = i < w.size() && std::all_of(w.begin() + i, w.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Four bytes always fit an unsigned 64-bit integer.
    if (digits && w.size() == 4) return "!YEAR";
  }
  if (!w.empty() && w[0] >= '0' && w[0] <= '9') return "!DIGITS";
  return w;
}

// The fourteen templates, in their text form:
//   "bias"
//   "i suffix " + last three characters of the word as written
//   "i pref1 " + first character of the word as written
//   "i-1 tag " + prev
//   "i-2 tag " + prev2
//   "i tag+i-2 tag " + prev + " " + prev2
//   "i word " + context[k+2]
//   "i-1 tag+i word " + prev + " " + context[k+2]
//   "i-1 word " + context[k+1]
//   "i-2 word " + context[k]
//   "i+1 word " + context[k+3]
//   "i+2 word " + context[k+4]
//   "i+1 suffix " + last three characters of context[k+3]
//   "i-1 suffix " + last three characters of context[k+1]
// where context is "-START-", "-START2-", the normalised words, "-END-", "-END2-".
void features(const std::string& word, std::size_t k, const std::vector<std::string>& ctx,
              const std::string& prev, const std::string& prev2, std::vector<std::string>& out) {
  out.clear();
  out.push_back("bias");
  out.push_back("i suffix " + utf8::suffix(word, 3));
  out.push_back("i pref1 " + utf8::prefix(word, 1));
  out.push_back("i-1 tag " + prev);
  out.push_back("i-2 tag " + prev2);
  out.push_back("i tag+i-2 tag " + prev + " " + prev2);
  out.push_back("i word " + ctx[k + 2]);
  out.push_back("i-1 tag+i word " + prev + " " + ctx[k + 2]);
  out.push_back("i-1 word " + ctx[k + 1]);
  out.push_back("i-2 word " + ctx[k]);
  out.push_back("i+1 word " + ctx[k + 3]);
  out.push_back("i+2 word " + ctx[k + 4]);
  out.push_back("i+1 suffix " + utf8::suffix(ctx[k + 3], 3));
  out.push_back("i-1 suffix " + utf8::suffix(ctx[k + 1], 3));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<std::string> context_of(const std::vector<std::string>& words) {
  std::vector<std::string> ctx = {"-START-", "-START2-"};
  for (const std::string& w : words) ctx.push_back(normalise(w));
  ctx.push_back("-END-");
  ctx.push_back("-END2-");
  return ctx;
}

constexpr int kN = static_cast<int>(kClasses.size());

// The last class with the highest score wins; a class without weights scores 0.
int best_class(const std::array<float, kN>& scores) {
  int best = 0;
  for (int c = 0; c < kN; ++c)
    if (scores[c] >= scores[best]) best = c;
  return best;
}

// ------------------------------------------------------------------ training

struct Weight {
  int cls;
  double w = 0, total = 0;
  long stamp = 0;
};

class Perceptron {
 public:
  int id(const std::string& f) {
    auto [it, fresh] = ids_.try_emplace(f, static_cast<int>(names_.size()));
    if (fresh) {
      names_.push_back(f);
      weights_.emplace_back();
    }
    return it->second;
  }

  int predict(const std::vector<int>& feats) const {
    std::array<float, kN> scores{};
    for (int f : feats)
      for (const Weight& w : weights_[f]) scores[w.cls] += static_cast<float>(w.w);
    return best_class(scores);
  }

  void update(int truth, int guess, const std::vector<int>& feats) {
    ++i_;
    if (truth == guess) return;
    for (int f : feats) {
      bump(f, truth, 1.0);
      bump(f, guess, -1.0);
    }
  }

  // Averaged, rounded to three decimals, weights below `prune` in magnitude dropped.
  std::map<std::string, std::map<std::string, double>> averaged(double prune) {
    std::map<std::string, std::map<std::string, double>> out;
    for (std::size_t f = 0; f < weights_.size(); ++f)
      for (Weight& w : weights_[f]) {
        double total = w.total + static_cast<double>(i_ - w.stamp) * w.w;
        double avg = std::round(total / static_cast<double>(i_) * 1000.0) / 1000.0;
        if (std::fabs(avg) < prune || avg == 0.0) continue;
        out[names_[f]][kClasses[w.cls]] = avg;
      }
    return out;
  }

  std::size_t size() const { return names_.size(); }

 private:
  void bump(int f, int cls, double v) {
    auto& list = weights_[f];
    auto it = std::find_if(list.begin(), list.end(), [&](const Weight& w) { return w.cls == cls; });
    if (it == list.end()) {
      list.push_back({cls});
      it = list.end() - 1;
    }
    it->total += static_cast<double>(i_ - it->stamp) * it->w;
    it->stamp = i_;
    it->w += v;
  }

  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;
  std::vector<std::vector<Weight>> weights_;
  long i_ = 0;
};

// Words seen at least 20 times with one class at least 97% of the time.
std::map<std::string, std::string> tag_dictionary(const std::vector<const Sentence*>& train) {
  std::unordered_map<std::string, std::array<int, kN>> counts;
  for (const Sentence* s : train)
    for (std::size_t i = 0; i < s->words.size(); ++i) counts[s->words[i]][s->tags[i]]++;
  std::map<std::string, std::string> dict;
  for (const auto& [word, c] : counts) {
    int n = 0, best = 0;
    for (int k = 0; k < kN; ++k) {
      n += c[k];
      if (c[k] > c[best]) best = k;
    }
    if (n >= 20 && static_cast<double>(c[best]) / n >= 0.97) dict[word] = kClasses[best];
  }
  return dict;
}

// ------------------------------------------------------------------ the shipped tables

class Tables {
 public:
  Tables(const std::map<std::string, std::map<std::string, double>>& weights,
         const std::map<std::string, std::string>& dict)
      : dict_(dict.begin(), dict.end()) {
    for (const auto& [f, m] : weights) {
      auto& list = weights_[f];
      for (const auto& [c, v] : m) list.push_back({class_index(c), static_cast<float>(v)});
    }
  }

  // The engine's greedy tagging of one text.
  std::vector<int> tag(const std::vector<std::string>& words) const {
    std::vector<int> out;
    std::vector<std::string> ctx = context_of(words);
    std::string prev = "-START-", prev2 = "-START2-";
    std::vector<std::string> feats;
    for (std::size_t k = 0; k < words.size(); ++k) {
      int t;
      if (auto d = dict_.find(words[k]); d != dict_.end()) {
        t = class_index(d->second);
      } else {
        features(words[k], k, ctx, prev, prev2, feats);
        std::array<float, kN> scores{};
        for (const std::string& f : feats)
          if (auto it = weights_.find(f); it != weights_.end())
            for (const auto& [c, v] : it->second) scores[c] += v;
        t = best_class(scores);
      }
      out.push_back(t);
      prev2 = prev;
      prev = kClasses[t];
    }
    return out;
  }

 private:
  std::unordered_map<std::string, std::string> dict_;
  std::unordered_map<std::string, std::vector<std::pair<int, float>>> weights_;
};

std::string format_weight(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s += '0';
  return s;
}

}  // namespace
}  // namespace g2p_data

int main(int argc, char** argv) {
  using namespace g2p_data;
  std::map<std::string, std::string> args = {{"--iterations", "8"}, {"--prune", "1.0"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--brown") || !args.count("--out")) die("usage: train_tagger --brown <dir> --out <dir>");
  const int iterations = std::stoi(args["--iterations"]);
  const double prune = std::stod(args["--prune"]);

  TokenPattern pattern;
  std::vector<Sentence> sentences = load_brown(args["--brown"], pattern);
  std::vector<const Sentence*> train, held;
  for (std::size_t i = 0; i < sentences.size(); ++i) (i % 10 == 9 ? held : train).push_back(&sentences[i]);

  std::map<std::string, std::string> dict = tag_dictionary(train);
  std::unordered_map<std::string, int> dict_class;
  for (const auto& [w, t] : dict) dict_class[w] = class_index(t);

  Perceptron model;
  std::mt19937 rng(1249);
  std::vector<const Sentence*> order = train;
  std::vector<std::string> feats;
  std::vector<int> ids;
  for (int pass = 0; pass < iterations; ++pass) {
    long correct = 0, total = 0;
    for (const Sentence* s : order) {
      std::vector<std::string> ctx = context_of(s->words);
      std::string prev = "-START-", prev2 = "-START2-";
      for (std::size_t k = 0; k < s->words.size(); ++k) {
        int guess;
        if (auto d = dict_class.find(s->words[k]); d != dict_class.end()) {
          guess = d->second;
        } else {
          features(s->words[k], k, ctx, prev, prev2, feats);
          ids.clear();
          for (const std::string& f : feats) ids.push_back(model.id(f));
          guess = model.predict(ids);
          model.update(s->tags[k], guess, ids);
        }
        correct += guess == s->tags[k];
        ++total;
        prev2 = prev;
        prev = kClasses[guess];
      }
    }
    std::cerr << "pass " << pass + 1 << ": " << static_cast<double>(correct) * 100.0 / total
              << "% on training text\n";
    for (std::size_t i = order.size(); i > 1; --i) {  // Fisher-Yates, same on every platform
      std::size_t j = rng() % i;
      std::swap(order[i - 1], order[j]);
    }
  }

  auto weights = model.averaged(prune);
  Tables tables(weights, dict);
  long correct = 0, total = 0, words_correct = 0, words_total = 0;
  for (const Sentence* s : held) {
    std::vector<int> got = tables.tag(s->words);
    for (std::size_t k = 0; k < got.size(); ++k) {
      bool ok = got[k] == s->tags[k];
      correct += ok;
      ++total;
      if (has_alnum(s->words[k])) {
        words_correct += ok;
        ++words_total;
      }
    }
  }

  std::string out = "{";
  std::size_t weight_count = 0;
  std::set<std::string> used_classes;
  bool first = true;
  for (const auto& [f, m] : weights) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, f);
    out += ": {";
    bool inner = true;
    for (const auto& [c, v] : m) {
      if (!inner) out += ", ";
      inner = false;
      append_json_string(out, c);
      out += ": " + format_weight(v);
      ++weight_count;
      used_classes.insert(c);
    }
    out += "}";
  }
  out += "}";
  const std::string dir = args["--out"];
  write_file(dir + "/weights.json", out);

  std::string classes;
  for (std::size_t i = 0; i < kClasses.size(); ++i) classes += (i ? "\n" : "") + std::string(kClasses[i]);
  write_file(dir + "/classes.txt", classes);

  std::string tags = "{";
  first = true;
  for (const auto& [w, t] : dict) {
    if (!first) tags += ", ";
    first = false;
    append_json_string(tags, w);
    tags += ": ";
    append_json_string(tags, t);
  }
  tags += "}";
  write_file(dir + "/tags.json", tags);

  char report[512];
  std::snprintf(report, sizeof report,
                "sentences %zu (train %zu, held out %zu); features %zu of %zu kept, %zu weights over "
                "%zu classes; tag dictionary %zu words\n"
                "held-out accuracy %.2f%% of %ld tokens (%.2f%% of %ld word tokens)\n",
                sentences.size(), train.size(), held.size(), weights.size(), model.size(), weight_count,
                used_classes.size(), dict.size(), correct * 100.0 / total, total,
                words_correct * 100.0 / words_total, words_total);
  std::cerr << report;
  write_file(dir + "/tagger_report.txt", report);
  return 0;
}
