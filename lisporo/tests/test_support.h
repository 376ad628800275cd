// Small inline tables for the engine's tests: a gold and a silver dictionary, tagger tables and a
// fallback that answers from a list, so each rule is seen on data the test itself shows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lisporo/g2p.h"

namespace lisporo::testing {

inline const char* kGold = R"({
  "'Merica": "mˈɛɹəkə",
  "A": "ˈA", "B": "bˈi", "C": "sˈi", "E": "ˈi", "F": "ˈɛf", "I": "ˈI", "M": "ˈɛm", "N": "ˈɛn",
  "T": "tˈi", "X": "ˈɛks",
  "AA": {"DEFAULT": "ˈɑˌɑ", "NOUN": null},
  "am": "ˈæm", "and": "ænd", "apple": "ˈæpəl", "at": "æt", "boy": "bˈY", "boy's": "bˈYz",
  "bus": "bˈʌs", "cat": "kˈæt", "city": "sˈɪti", "dog": "dˈɔɡ", "dot": "dˈɑt", "e": "ˈi",
  "eight": "ˈAt", "five": "fˈIv", "go": "ɡˈO", "hello": "həlˈO", "hundred": "hˈʌndɹəd",
  "known": "nˈOn", "make": "mˈAk", "may": "mˈA", "May": "mˈI", "nine": "nˈIn",
  "ninety": "nˈInti", "one": "wˈʌn", "pear": "pˈɛɹ", "percent": "pəɹsˈɛnt",
  "picnic": "pˈɪknɪk", "plus": "plˈʌs", "read": {"DEFAULT": "ɹˈid", "VBD": "ɹˈɛd", "VBN": "ɹˈɛd"},
  "rock": "ɹˈɑk", "run": "ɹˈʌn", "sit": "sˈɪt", "slash": "slˈæʃ", "the": "ðə",
  "thousand": "θˈWzənd", "to": "tə", "two": "tˈu",
  "used": {"DEFAULT": "jˈuzd", "VBD": "jˈust", "ADJ": null},
  "versus": "vˈɜɹsəs", "visit": "vˈɪzɪt", "want": "wˈɑnt", "well": "wˈɛl",
  "won't": {"DEFAULT": "wOnt", "None": "wˈOnt"}, "world": "wˈɜɹld"
})";

inline const char* kSilver = R"({
  "fbi": "ˌɛfbˌiːˈaɪ", "glas": "ɡlˈæs", "water": "wˈɔɾəɹ", "world": "wˈɜːld"
})";

inline const char* kClasses =
    "#\n$\n''\n(\n)\n,\n.\n:\nCC\nCD\nDT\nEX\nFW\nIN\nJJ\nJJR\nJJS\nLS\nMD\nNN\nNNP\nNNPS\nNNS\n"
    "PDT\nPOS\nPRP\nPRP$\nRB\nRBR\nRBS\nRP\nSYM\nTO\nUH\nVB\nVBD\nVBG\nVBN\nVBP\nVBZ\nWDT\nWP\n"
    "WP$\nWRB\n``";

// Every word the tag dictionary does not hold is a noun, unless a feature below says otherwise.
inline const char* kWeights = R"({"bias": {"NN": 1.0}, "i suffix ing": {"VBG": 2.0},
  "i-1 tag TO": {"VB": 3.0}})";
inline const char* kTags = R"({"the": "DT", "The": "DT", "a": "DT", "to": "TO", "I": "PRP",
  ",": ",", ".": ".", "Until": "IN", "FBI": "NNP", "won't": "MD", "go": "VB"})";

// Answers from a list; any other word fails with NoPhonemes. Records the words it was asked.
class ListFallback : public Fallback {
 public:
  explicit ListFallback(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {}
  FallbackResult phonemize(std::string_view word) const override {
    std::lock_guard<std::mutex> held(mutex_);
    asked_.emplace_back(word);
    auto it = answers_.find(std::string(word));
    if (it == answers_.end()) return FallbackError::no_phonemes(std::string(word));
    return it->second;
  }
  bool available() const override { return available_; }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> held(mutex_);
    return asked_;
  }
  bool available_ = true;

 private:
  std::map<std::string, std::string> answers_;
  mutable std::mutex mutex_;  // guards asked_
  mutable std::vector<std::string> asked_;
};

struct Engine {
  ListFallback* fallback = nullptr;  // owned by the engine
  std::unique_ptr<G2P> g2p;
};

inline Engine make_engine(std::map<std::string, std::string> fallback_answers = {},
                          const char* gold = kGold, const char* silver = kSilver) {
  auto fallback = std::make_unique<ListFallback>(std::move(fallback_answers));
  Engine e;
  e.fallback = fallback.get();
  auto built = build_g2p(false, G2PData{gold, silver, kWeights, kClasses, kTags}, std::move(fallback));
  if (built) e.g2p = std::make_unique<G2P>(std::move(built).value());
  return e;
}

// A lexicon over the inline dictionaries (or others given).
inline std::unique_ptr<Lexicon> make_lexicon(bool british = false, const char* gold = kGold,
                                             const char* silver = kSilver) {
  std::string error;
  return Lexicon::create(british, gold, silver, error);
}

}  // namespace lisporo::testing
