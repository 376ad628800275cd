// Reading aloud's text to phonemes: the normalisation (addresses, markdown, line breaks, non-ASCII)
// and the engine after it. Never fails and never gives back anything but plain ASCII to the engine.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "src/tts/phonemizer.h"

using namespace wendro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tts::Phonemizer* phonemizer =
      new tts::Phonemizer(std::move(tts::Phonemizer::create("cmudict-0.7b").value()));
  std::string_view text = fuzz::as_text(data, size);
  std::string plain = tts::normalize_for_g2p(text);
  for (char c : plain) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  (void)phonemizer->phonemize(text);
  return 0;
}
