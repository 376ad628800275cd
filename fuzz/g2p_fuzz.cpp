// The English G2P engine's text input, American and British: any bytes (invalid UTF-8 included,
// which the engine reads as U+FFFD) give phonemes or the fallback's error, which says why.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "lisporo/lisporo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lisporo::G2P* engines[2] = {
      new lisporo::G2P(std::move(lisporo::G2P::create(false).value())),
      new lisporo::G2P(std::move(lisporo::G2P::create(true).value()))};
  std::string_view text = wendro::fuzz::as_text(data, size);
  // One engine per input, chosen by its first byte, so both see the whole corpus over time.
  const lisporo::G2P& g2p = *engines[size > 0 && (data[0] & 1)];
  auto out = g2p.g2p(text);
  if (!out.ok()) FUZZ_CHECK(!out.error().display().empty());
  (void)g2p.tokenize(text);
  return 0;
}
