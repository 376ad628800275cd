// The last resort for words the dictionaries and suffix rules cannot read: espeak-ng's own
// reading, rewritten into the engine's phoneme set. espeak-ng keeps process-wide state, so every
// use goes through one lock.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lisporo/lisporo.h"

namespace lisporo {

using FallbackResult = Result<std::string, FallbackError>;

class Fallback {
 public:
  virtual ~Fallback() = default;
  virtual FallbackResult phonemize(std::string_view word) const = 0;
  // False once the fallback has found it cannot work at all (espeak-ng failed to set up).
  virtual bool available() const { return true; }
};

// The one lock around espeak-ng. A call that ends by an exception while holding it poisons it,
// and every later call is refused.
class EspeakLock {
 public:
  static EspeakLock& process();  // the lock every engine of the process shares

  std::mutex mutex;     // guards espeak-ng's global state and `poisoned`
  bool poisoned = false;
};

// What the fallback asks of espeak-ng; called with the lock held.
class EspeakEngine {
 public:
  struct Conversion {
    bool ok = true;
    std::vector<std::string> lines;  // one phoneme text per input line, empty texts left out
    std::string error;               // when !ok
  };
  virtual ~EspeakEngine() = default;
  virtual Conversion convert(std::string_view voice, std::string_view text) = 0;
  virtual bool set_up_failed() const = 0;
};

// The real espeak-ng library, set up once per process on first use.
EspeakEngine& espeak_library();

// Where espeak-ng's data is looked for: the folder named by PIPER_ESPEAKNG_DATA_DIRECTORY, else
// the working directory when it holds "espeak-ng-data", else the executable's folder. nullopt
// (espeak-ng's built-in location) when the chosen folder holds no "espeak-ng-data".
std::optional<std::filesystem::path> espeak_data_dir(const char* env_value,
                                                     const std::filesystem::path& cwd,
                                                     const std::filesystem::path& exe_dir);

// The fixed rewrites of espeak-ng's output (length marks, long vowels, doubled stress marks).
std::string rewrite_espeak_phonemes(std::string s);

class EspeakFallback : public Fallback {
 public:
  explicit EspeakFallback(bool british);
  EspeakFallback(bool british, EspeakEngine& engine, EspeakLock& lock);

  FallbackResult phonemize(std::string_view word) const override;
  bool available() const override;
  std::string_view voice() const { return british_ ? "en" : "en-us"; }

 private:
  bool british_;
  EspeakEngine& engine_;
  EspeakLock& lock_;
};

// Rust-like debug quoting: the text in double quotes with quotes, backslashes and control
// characters escaped.
std::string debug_quote(std::string_view s);

}  // namespace lisporo
