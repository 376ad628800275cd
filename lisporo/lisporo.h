// lisporo: English text to phonemes for the voice model, American or British.
//
//   auto g2p = lisporo::G2P::create(/*british=*/false);   // Result<G2P, std::string>: parses the
//                                                          // embedded dictionaries and tagger
//   auto r = g2p->g2p("Hello, world.");                    // Result<G2POutput, G2PError>
//   r->phonemes   "həlˈoʊ   wˈɜɹld   "   every token's phonemes followed by one space
//   r->tokens     one MToken per token, in text order, with its tag and phonemes
//   r.error().debug()   "Fallback(NoPhonemes { word: \"…\" })" when espeak-ng failed a word
//
// A word that no stage can read becomes "❓". Words the dictionaries and suffix rules cannot read
// go to espeak-ng, which is used under one process-wide lock. When espeak-ng cannot be set up, the
// fallback is off for the process: such words become "❓" too and the call succeeds (one warning
// is logged); the call fails with G2PError only when a working espeak-ng fails a word. A G2P is
// read-only after construction: one instance may serve several threads. Log lines (targets
// "lisporo::g2p", "lisporo::fallback") go to the program's log (base/log) unless set_log_sink
// names another sink.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lisporo {

// A value or an error: the bottom library's type, which every layer builds on.
template <typename T, typename E>
using Result = wendro::Expected<T, E>;

// One token of the text, in text order.
struct MToken {
  std::string text;
  std::string tag = "NN";     // part of speech, "NN" until tagged
  std::string whitespace = " ";  // written after the token's phonemes
  std::optional<std::string> phonemes;
};

// Why espeak-ng gave no phonemes for a word.
class FallbackError {
 public:
  enum class Kind { NoPhonemes, Espeak, MutexPoisoned };

  static FallbackError no_phonemes(std::string word);
  static FallbackError espeak(std::string word, std::string error);
  static FallbackError mutex_poisoned(std::string text);

  Kind kind() const { return kind_; }
  const std::string& word() const { return word_; }      // empty for MutexPoisoned
  const std::string& detail() const { return detail_; }  // the error text, or the lock's description
  std::string display() const;  // "no phonemes matched for 'x'"
  std::string debug() const;    // NoPhonemes { word: "x" }

 private:
  FallbackError(Kind kind, std::string word, std::string detail)
      : kind_(kind), word_(std::move(word)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string word_;
  std::string detail_;
};

// The engine's one error: the fallback failed for some word of the text.
class G2PError {
 public:
  explicit G2PError(FallbackError fallback) : fallback_(std::move(fallback)) {}
  const FallbackError& fallback() const { return fallback_; }
  std::string display() const { return fallback_.display(); }
  std::string debug() const { return "Fallback(" + fallback_.debug() + ")"; }

 private:
  FallbackError fallback_;
};

struct G2POutput {
  std::string phonemes;
  std::vector<MToken> tokens;
};

class G2P {
 public:
  // Builds the engine from the embedded data of the variety; fails only on data that does not
  // parse ("Failed to parse us_gold.json", ...).
  static Result<G2P, std::string> create(bool british);

  Result<G2POutput, G2PError> g2p(std::string_view text) const;
  std::vector<MToken> tokenize(std::string_view text) const;
  std::string preprocess(std::string_view text) const;  // the text, unchanged
  bool british() const;

  struct Impl;  // the engine's parts; built by create() and by the engine's tests
  explicit G2P(std::unique_ptr<const Impl> impl);
  G2P(G2P&&) noexcept;
  G2P& operator=(G2P&&) noexcept;
  ~G2P();

 private:
  std::unique_ptr<const Impl> impl_;
};

enum class LogLevel { Debug, Info, Warn, Error };
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);
// Sets where log lines at `min` and above go, for the whole process; lines below it are never
// formatted. nullptr restores the default: Info and above to the program's log (base/log).
void set_log_sink(LogSink sink, LogLevel min = LogLevel::Info);

}  // namespace lisporo
