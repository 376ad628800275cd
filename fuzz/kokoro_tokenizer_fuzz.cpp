// The voice model's tokenizer.json, read as text and as a file: any bytes give a phoneme alphabet
// or an error; an alphabet encodes any text to ids framed by the two zeros.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "src/tts/tokenizer.h"

using namespace wendro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto t = tts::KokoroTokenizer::from_json_text(text);
  if (t.ok()) {
    for (std::string_view s : {text, std::string_view("h\xC9\x99l\xCB\x88o\xCA\x8A w\xCB\x88\xC9\x9C" "ld"),
                               std::string_view("\xFF\xFE broken \xC3")}) {
      auto ids = t->encode(s);
      FUZZ_CHECK(ids.size() >= 2 && ids.front() == 0 && ids.back() == 0);
    }
  }
  auto from_file = tts::KokoroTokenizer::from_tokenizer_json(fuzz::write_scratch("tokenizer.json", text));
  FUZZ_CHECK(from_file.ok() == t.ok());
  return 0;
}
