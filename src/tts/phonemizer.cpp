/*
 * Cleans text with normalize_for_g2p and runs the result through the engine that create() builds
 * and the object owns.
 */
#include "src/tts/phonemizer.h"

#include "lisporo/lisporo.h"
#include "base/log.h"

namespace wendro::tts {
namespace {
constexpr const char* kPhonemizerLog = "wendro_lib::phonemizer";
}

Phonemizer::Phonemizer(std::unique_ptr<lisporo::G2P> g2p) : g2p_(std::move(g2p)) {}
// Defined here, where lisporo::G2P is complete: the header only declares it, and unique_ptr needs
// the full type to delete it. A moved-from object holds a null engine, so phonemize() must not be
// called on it.
Phonemizer::Phonemizer(Phonemizer&&) noexcept = default;
Phonemizer& Phonemizer::operator=(Phonemizer&&) noexcept = default;
Phonemizer::~Phonemizer() = default;

Result<Phonemizer> Phonemizer::create(const std::string&) {
  auto g2p = lisporo::G2P::create(/*british=*/false);
  if (!g2p) return err(g2p.error());
  log::info(kPhonemizerLog, "Phonemizer initialised with the built-in grapheme-to-phoneme engine");
  return Phonemizer(std::make_unique<lisporo::G2P>(std::move(*g2p)));
}

std::string Phonemizer::phonemize(std::string_view text) const {
  std::string cleaned = normalize_for_g2p(text);
  auto out = g2p_->g2p(cleaned);
  if (!out) {
    log::warn(kPhonemizerLog, "Lisporo G2P failed: {}, returning cleaned text", out.error().debug());
    return cleaned;
  }
  return std::move(out->phonemes);
}

}  // namespace wendro::tts
