/*
 * Stateless helpers for speech synthesis that convert float samples to 16-bit, shorten text, split
 * ids into zero-framed chunks and estimate when each word of a sentence starts.
 */
#include "src/tts/synthesis.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace wendro::tts {

std::int16_t to_i16(float sample) {
  // NaN would pass through clamp, and converting it to an integer is undefined, so it becomes
  // silence here.
  if (!std::isfinite(sample)) return 0;
  float clipped = std::clamp(sample, -1.0f, 1.0f);
  // Scaling by 32767 keeps both ends in range: -1.0 gives -32767, and 0.5 gives 16383 as the
  // fraction is dropped.
  return static_cast<std::int16_t>(clipped * 32767.0f);
}

std::string truncate_str(std::string_view text) {
  std::size_t i = 0;
  for (int n = 0; n < 100 && i < text.size(); ++n) utf8::next(text, i);
  return std::string(text.substr(0, i));
}

// Zeros in the input are dropped, then each chunk gets one at both ends, so it can hold
// kMaxChunkIds + 2 entries. Input without other ids gives no chunks.
std::vector<std::vector<std::int64_t>> chunk_ids(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> bare;
  bare.reserve(ids.size());
  for (auto id : ids)
    if (id != 0) bare.push_back(id);
  std::vector<std::vector<std::int64_t>> chunks;
  for (std::size_t at = 0; at < bare.size(); at += kMaxChunkIds) {
    std::size_t n = std::min(kMaxChunkIds, bare.size() - at);
    std::vector<std::int64_t> c;
    c.reserve(n + 2);
    c.push_back(0);
    c.insert(c.end(), bare.begin() + static_cast<std::ptrdiff_t>(at),
             bare.begin() + static_cast<std::ptrdiff_t>(at + n));
    c.push_back(0);
    chunks.push_back(std::move(c));
  }
  return chunks;
}

namespace {
std::vector<std::string_view> words_of(std::string_view sentence) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < sentence.size()) {
    std::size_t j = i;
    if (utf8::is_white_space(utf8::next(sentence, j))) {
      i = j;
      continue;
    }
    std::size_t end = i;
    while (end < sentence.size()) {
      std::size_t k = end;
      if (utf8::is_white_space(utf8::next(sentence, k))) break;
      end = k;
    }
    words.push_back(sentence.substr(i, end - i));
    i = end;
  }
  return words;
}
}  // namespace

std::vector<std::uint64_t> word_times_ms(std::string_view sentence, std::uint64_t start,
                                         std::uint64_t samples) {
  auto words = words_of(sentence);
  std::uint64_t total = 0;
  for (auto w : words) total += std::max<std::size_t>(w.size(), 1);
  total = std::max<std::uint64_t>(total, 1);
  std::vector<std::uint64_t> times;
  std::uint64_t offset = 0;
  for (auto w : words) {
    times.push_back((start + offset) * 1000 / kSampleRate);
    double weight = static_cast<double>(std::max<std::size_t>(w.size(), 1));
    // A word's share of the samples follows its length in bytes: for "Hi friend" over 8000
    // samples, 2 / 8 puts the second word 2000 samples after start.
    offset += static_cast<std::uint64_t>(weight / static_cast<double>(total) *
                                         static_cast<double>(samples));
  }
  return times;
}

}  // namespace wendro::tts
