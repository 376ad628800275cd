/*
 * Gets phonemes for a word from espeak-ng, which is loaded on the first conversion and not at
 * program start. EspeakFallback::phonemize takes the lock, has the engine convert the word, joins
 * the resulting lines and rewrites them into the engine's phoneme set. EspeakLibrary keeps the
 * setup outcome and the current voice between calls, relying on the caller's lock to guard them.
 * An exception during a conversion poisons that lock, while an ordinary failure is only returned
 * as an error.
 */
#include "lisporo/fallback.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <type_traits>

#include "lisporo/log.h"

namespace fs = std::filesystem;

namespace lisporo {
namespace {

constexpr const char* kDataEnv = "PIPER_ESPEAKNG_DATA_DIRECTORY";
constexpr const char* kDataFolder = "espeak-ng-data";

// The search resumes after the inserted text, so one pass does not look at its own output: three
// stress marks under "two become one" end as two. `from` must not be empty, as an empty match is
// found again without end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// Removes language-switch markers such as "(en)" from espeak-ng's output.
std::string strip_language_markers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      size_t close = s.find(')', i);
      // A marker needs a closing parenthesis and at least one character inside, so "()" and an
      // unclosed "(" stay in the text. With letters, digits or hyphens only, as in "a(en-us)b",
      // the result is "ab".
      bool marker = close != std::string_view::npos && close > i + 1;
      for (size_t k = i + 1; marker && k < close; ++k) {
        char c = s[k];
        marker = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      }
      if (marker) {
        // The loop's own increment then steps past the closing parenthesis.
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// espeak-ng's calls, from the library opened on first use: loading it with the libraries it
// brings (sound output, D-Bus, X11) was a tenth of a program's start, and most runs never meet a
// word the dictionaries cannot read. It stays open for the process, as its state does.
struct EspeakCalls {
  // decltype takes the signatures from espeak-ng's headers without calling or linking the
  // functions.
  decltype(&espeak_ng_InitializePath) initialize_path = nullptr;
  decltype(&espeak_ng_Initialize) initialize = nullptr;
  decltype(&espeak_ng_SetVoiceByName) set_voice_by_name = nullptr;
  decltype(&espeak_TextToPhonemes) text_to_phonemes = nullptr;
  decltype(&espeak_ng_GetStatusCodeMessage) status_message = nullptr;

  // Empty once every call is found; else what is missing.
  std::string open() {
    // RTLD_NOW resolves the library's symbols here, so an unresolved function fails the load and
    // not a later call. The handle is not closed, which keeps the pointers found below valid.
    void* library = ::dlopen(LISPORO_ESPEAK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return ::dlerror();
    std::string missing;
    // Each miss overwrites the message, so with several calls missing the last one is named.
    auto find = [&](auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
      if (call == nullptr) missing = std::string(LISPORO_ESPEAK_LIBRARY) + " has no " + name;
    };
    find(initialize_path, "espeak_ng_InitializePath");
    find(initialize, "espeak_ng_Initialize");
    find(set_voice_by_name, "espeak_ng_SetVoiceByName");
    find(text_to_phonemes, "espeak_TextToPhonemes");
    find(status_message, "espeak_ng_GetStatusCodeMessage");
    return missing;
  }

  // Needs a successful open(), since status_message is null before it.
  std::string status_text(espeak_ng_STATUS status) const {
    char buf[512];
    status_message(status, buf, sizeof buf);
    return buf;
  }
};

// An unreadable link gives an empty path, which espeak_data_dir treats as no folder.
fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

class EspeakLibrary : public EspeakEngine {
 public:
  Conversion convert(std::string_view voice, std::string_view text) override {
    if (!set_up()) return failure(setup_error_);
    // The remembered voice starts empty, so the first conversion sets one.
    if (voice != current_voice_) {
      espeak_ng_STATUS status = calls_.set_voice_by_name(std::string(voice).c_str());
      if (status != ENS_OK) {
        // After a failed change the voice in force is not known; forgetting it makes the next call
        // set its voice again, even if it is the earlier one.
        current_voice_.clear();
        return failure("Failed to set eSpeak-ng voice to: `" + std::string(voice) + "` ");
      }
      // Setting a voice costs about a millisecond; every use of espeak-ng by this engine goes
      // through the lock, so the voice set last is still the one in force.
      current_voice_ = voice;
    }
    Conversion out;
    size_t at = 0;
    // Splits on '\n' and drops a trailing '\r': "a\r\n\nb" gives the lines "a" and "b", with the
    // empty one skipped. At the last line `at` becomes size + 1, which ends the loop.
    while (at <= text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) nl = text.size();
      std::string line(text.substr(at, nl - at));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      at = nl + 1;
      if (line.empty()) continue;
      std::string phonemes;
      const void* p = line.c_str();
      // espeak-ng reads one clause per call, moves p to the next and sets it to null at the end of
      // the text. p points into `line`, which must stay unchanged meanwhile. A '.' follows each
      // clause, including the last.
      while (p != nullptr) {
        const char* clause = calls_.text_to_phonemes(&p, espeakCHARS_UTF8, espeakPHONEMES_IPA);
        if (clause == nullptr) break;
        phonemes += clause;
        phonemes += '.';
      }
      phonemes = strip_language_markers(phonemes);
      if (!phonemes.empty()) out.lines.push_back(std::move(phonemes));
    }
    return out;
  }

  bool set_up_failed() const override { return failed_.load(); }

 private:
  static Conversion failure(std::string error) {
    Conversion c;
    c.ok = false;
    c.error = std::move(error);
    return c;
  }

  // Runs once per process, under the lock; the outcome stands.
  bool set_up() {
    // An empty setup_error_ stands for success, so a path that fails must fill it. A failure is
    // repeated to later callers without another try.
    if (tried_) return setup_error_.empty();
    tried_ = true;
    if (std::string missing = calls_.open(); !missing.empty()) {
      setup_error_ = "Failed to load eSpeak-ng: " + missing;
      failed_ = true;
      log::write(LogLevel::Warn, "lisporo::fallback",
                 "espeak-ng could not be loaded; words outside the dictionaries get the "
                 "unknown-word marker. " + setup_error_);
      return false;
    }
    std::error_code ec;
    // If the working directory cannot be read, the path is empty and the search skips it.
    std::optional<fs::path> dir = espeak_data_dir(std::getenv(kDataEnv), fs::current_path(ec),
                                                  executable_dir());
    // The path must be set before initialize(), which loads the data from it.
    calls_.initialize_path(dir ? dir->c_str() : nullptr);
    espeak_ng_STATUS status = calls_.initialize(nullptr);
    if (status != ENS_OK) {
      setup_error_ = std::string("Failed to initialize eSpeak-ng. Try setting `") + kDataEnv +
                     "` environment variable to the directory that contains the `" + kDataFolder +
                     "` directory. Error code: `" + std::to_string(static_cast<int>(status)) + "`.";
      failed_ = true;
      log::write(LogLevel::Warn, "lisporo::fallback",
                 "espeak-ng could not be set up (" + calls_.status_text(status) +
                     "); words outside the dictionaries get the unknown-word marker. " + setup_error_);
      return false;
    }
    return true;
  }

  EspeakCalls calls_;
  bool tried_ = false;
  std::string setup_error_;
  // Atomic because available() reads it without the lock; the other members are used only inside
  // convert(), under the lock.
  std::atomic<bool> failed_{false};
  std::string current_voice_;
};

}  // namespace

EspeakLock& EspeakLock::process() {
  static EspeakLock lock;
  return lock;
}

EspeakEngine& espeak_library() {
  static EspeakLibrary library;
  return library;
}

// Returns the folder that contains "espeak-ng-data", not that folder itself. A set environment
// variable ends the search: if its folder lacks the data, the result is nullopt even when the
// working directory has it.
std::optional<fs::path> espeak_data_dir(const char* env_value, const fs::path& cwd,
                                        const fs::path& exe_dir) {
  std::error_code ec;
  fs::path chosen;
  if (env_value != nullptr) {
    chosen = env_value;
  } else if (!cwd.empty() && fs::is_directory(cwd / kDataFolder, ec)) {
    chosen = cwd;
  } else {
    chosen = exe_dir;
  }
  // Without the empty check, an empty path would turn the test into one relative to the working
  // directory.
  if (chosen.empty() || !fs::is_directory(chosen / kDataFolder, ec)) return std::nullopt;
  return chosen;
}

// The rows run in order, each over the whole text. Long vowels come before the row that deletes
// the length mark, or "iː" would lose its stress mark. Doubled marks come last because earlier
// rows can create them: "ˈiː" becomes "ˈˈi", then "ˈi".
std::string rewrite_espeak_phonemes(std::string s) {
  static const std::pair<std::string_view, std::string_view> kRows[] = {
      {"iː", "ˈi"}, {"i:", "ˈi"}, {"uː", "ˈu"}, {"u:", "ˈu"}, {"ɜː", "ɜ"},
      {"ɜ:", "ɜ"},  {"ɔː", "ɔ"},  {"ɔ:", "ɔ"},  {"ɑː", "ɑ"},  {"ɑ:", "ɑ"},
      {"ː", ""},    {"_", ""},    {"ˈˈ", "ˈ"},  {"ˌˌ", "ˌ"}};
  for (const auto& [from, to] : kRows) s = replace_all(std::move(s), from, to);
  return s;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

EspeakFallback::EspeakFallback(bool british)
    : EspeakFallback(british, espeak_library(), EspeakLock::process()) {}

// The engine and the lock are held by reference and must outlive this object.
EspeakFallback::EspeakFallback(bool british, EspeakEngine& engine, EspeakLock& lock)
    : british_(british), engine_(engine), lock_(lock) {}

// True until a setup has been tried and has failed, so a fallback not yet used also counts as
// available.
bool EspeakFallback::available() const { return !engine_.set_up_failed(); }

FallbackResult EspeakFallback::phonemize(std::string_view word) const {
  std::lock_guard<std::mutex> held(lock_.mutex);
  if (lock_.poisoned) {
    return FallbackError::mutex_poisoned("the espeak-ng lock was poisoned by a failed earlier call");
  }
  EspeakEngine::Conversion conversion;
  try {
    conversion = engine_.convert(voice(), word);
  } catch (const std::exception& e) {
    // espeak-ng's state may be half-changed: no later call may trust it.
    lock_.poisoned = true;
    return FallbackError::espeak(std::string(word), "EspeakError(" + debug_quote(e.what()) + ")");
  } catch (...) {
    lock_.poisoned = true;
    return FallbackError::espeak(std::string(word), "EspeakError(\"unknown failure\")");
  }
  // A reported failure leaves the lock usable, so the next word is tried as normal.
  if (!conversion.ok) {
    return FallbackError::espeak(std::string(word), "EspeakError(" + debug_quote(conversion.error) + ")");
  }
  if (conversion.lines.empty()) return FallbackError::no_phonemes(std::string(word));
  std::string joined;
  for (const std::string& line : conversion.lines) joined += line;
  return rewrite_espeak_phonemes(std::move(joined));
}

}  // namespace lisporo
