// Text to phonemes for the voice model: the sentence is normalised into plain speakable ASCII (no
// web or e-mail addresses, markdown marks, line breaks or other non-ASCII characters) and handed
// to the English G2P engine, built for American English. When the engine fails, the normalised
// text itself is returned, so speech goes on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lisporo {
class G2P;
}

namespace wendro::tts {

// The normalisation alone: what the engine is given.
std::string normalize_for_g2p(std::string_view text);

class Phonemizer {
 public:
  // The dictionary path (the model's "cmudict-0.7b") is accepted and not read: the engine carries
  // its own dictionaries. Fails only when the engine's embedded data does not load.
  static Result<Phonemizer> create(const std::string& dictionary_path);

  // Phonemes of the text, or its normalised text when the engine fails. Never fails.
  std::string phonemize(std::string_view text) const;

  Phonemizer(Phonemizer&&) noexcept;
  Phonemizer& operator=(Phonemizer&&) noexcept;
  ~Phonemizer();

 private:
  explicit Phonemizer(std::unique_ptr<lisporo::G2P> g2p);
  std::unique_ptr<lisporo::G2P> g2p_;
};

}  // namespace wendro::tts
