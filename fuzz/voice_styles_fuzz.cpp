// A voice of the voice model: its id (the input's first line) and its style table (the rest, as
// the voice's .bin file). An id reads only a file of the voices folder; a table gives a style row
// of the model's width for any input length, or an error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "src/tts/voices.h"

using namespace wendro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path model = [] {
    auto dir = fuzz::scratch_dir() / "model";
    std::filesystem::create_directories(dir / "voices");
    // Beside the voices folder: what an id like "../secret" would reach.
    fuzz::write_scratch("model/secret.bin", std::string(tts::kStyleRowBytes, '\x01'));
    return dir;
  }();
  std::string_view text = fuzz::as_text(data, size);
  std::size_t eol = text.find('\n');
  std::string id(text.substr(0, eol));
  std::string_view table = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  (void)tts::voice_info_from_id(id);

  // The table under a fixed name, then read through the fuzzed id and through that name.
  fuzz::write_scratch("model/voices/af_fuzz.bin", table);
  auto through_id = tts::read_voice(model, id);
  if (through_id.ok()) {
    FUZZ_CHECK(id.find('/') == std::string::npos && id != ".." && id != ".");
  }
  auto t = tts::read_voice(model, "af_fuzz");
  FUZZ_CHECK(t.ok() && t->bytes.size() == table.size());
  for (std::size_t len : {std::size_t(0), std::size_t(1), std::size_t(402), table.size(),
                          SIZE_MAX}) {
    auto row = tts::style_row(*t, len);
    FUZZ_CHECK(!row.ok() || row->size() == tts::kStyleWidth);
    FUZZ_CHECK(row.ok() == (t->rows() > 0));
  }
  (void)tts::voices_in(model / "voices");
  return 0;
}
