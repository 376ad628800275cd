// The espeak-ng library's counterpart of lisporo-cli for the whole-process G2P comparison: reads
// lines of text on standard input and prints one line of IPA phonemes for each (American voice).
// On empty input it measures the library's start alone.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  espeak_ng_InitializePath(nullptr);
  if (espeak_ng_Initialize(nullptr) != ENS_OK || espeak_ng_SetVoiceByName("en-us") != ENS_OK) {
    std::fprintf(stderr, "espeak_phonemes: espeak-ng did not start\n");
    return 1;
  }
  std::string line, out;
  while (std::getline(std::cin, line)) {
    out.clear();
    const void* p = line.c_str();
    while (p != nullptr) {
      const char* phonemes = espeak_TextToPhonemes(&p, espeakCHARS_UTF8, espeakPHONEMES_IPA);
      if (phonemes == nullptr) break;
      if (!out.empty()) out += ' ';
      out += phonemes;
    }
    std::cout << out << '\n';
  }
  return 0;
}
