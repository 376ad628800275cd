// What a transcription returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What a vocabulary puts before a token that starts a word (U+2581).
inline constexpr std::string_view kWordMarker = "\xE2\x96\x81";

// One token, word or sentence (depending on the timestamp mode) with its time span in seconds
// from the start of the audio.
struct TimedToken {
  std::string text;
  float start = 0;
  float end = 0;

  bool operator==(const TimedToken&) const = default;
};

struct TranscriptionResult {
  std::string text;
  std::vector<TimedToken> tokens;
};

// How the timed pieces of a result are grouped; no mode means Tokens.
enum class TimestampMode { Tokens = 0, Words = 1, Sentences = 2 };

}  // namespace corvane
