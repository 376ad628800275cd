// Sentences of a text to read aloud: the units of synthesis, of the pause between them and of the
// read-aloud highlight. Works on the raw text; each sentence is cleaned later by the phonemizer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wendro::tts {

// Longer sentences (in bytes) are cut again at ", " into groups of phrases of at most
// kMaxGroupBytes (separators not counted).
inline constexpr std::size_t kMaxSentenceBytes = 250;
inline constexpr std::size_t kMaxGroupBytes = 200;

// Ordered, non-empty sentences without white space at either end. Never fails.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace wendro::tts
