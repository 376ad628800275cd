// The arithmetic of synthesis: model inputs cut from a sentence's token ids, model samples as
// the sink plays them, and the moments of the read-aloud highlight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::tts {

// Samples per second of the voice model's output, and the pause queued between two sentences.
inline constexpr std::uint32_t kSampleRate = 24000;
inline constexpr std::size_t kPauseSamples = 3600;  // 150 ms
// Token ids per model input, without the 0 written before and after.
inline constexpr std::size_t kMaxChunkIds = 400;
// A voice style row: 256 little-endian 32-bit floats.
inline constexpr std::size_t kStyleWidth = 256;
inline constexpr std::size_t kStyleRowBytes = kStyleWidth * 4;

// A sample of the model as the sink plays it: not a number → 0, clipped to [-1, 1], times 32767,
// truncated toward zero.
std::int16_t to_i16(float sample);

// The first 100 characters of a text (whole characters).
std::string truncate_str(std::string_view text);

// Token ids of one sentence as model inputs: the zeros removed, chunks of at most kMaxChunkIds,
// each written with a 0 before and after.
std::vector<std::vector<std::int64_t>> chunk_ids(const std::vector<std::int64_t>& ids);

// Milliseconds from the start of playback of each word of a sentence whose audio starts at sample
// `start` and spans `samples`; words are weighted by their length in bytes.
std::vector<std::uint64_t> word_times_ms(std::string_view sentence, std::uint64_t start,
                                         std::uint64_t samples);

}  // namespace wendro::tts
