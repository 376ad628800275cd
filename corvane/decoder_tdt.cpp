/*
 * Finds the token sequence for an encoder output and turns token ids into timed text.
 * greedy_tdt_search walks the encoder frames, runs the decoder network at each step and records
 * every emitted token with its frame number. Those two parallel lists have the form
 * decode_with_timestamps takes, which maps ids to vocabulary pieces and frame numbers to seconds.
 * Decoder states and the previous token live only inside one search, so searches do not influence
 * each other through them.
 */
#include "corvane/decoder_tdt.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "corvane/model_tdt.h"

namespace corvane {

namespace {

constexpr uint64_t kSubsampling = 8;  // feature frames per encoder frame

// Encoder frame 10 at hop 160 and 16000 Hz is 10 * 160 * 8 = 12800 samples, or 0.8 s. The product
// is formed in 64 bits before the conversion to float. Frame numbers must not be negative, as the
// cast would make them huge.
float frame_time(int64_t frame, uint32_t hop_size, uint32_t sample_rate) {
  const uint64_t product = static_cast<uint64_t>(frame) * hop_size * kSubsampling;
  return static_cast<float>(product) / static_cast<float>(sample_rate);
}

std::string replace_markers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i).starts_with(kWordMarker)) {
      out += ' ';
      i += kWordMarker.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// "item" + "5" reads "item 5", "a" + "5" reads "a 5", but "x5" and "25" stay together.
bool needs_digit_space(const std::string& text, const std::string& piece) {
  if (text.empty() || piece.starts_with(' ')) return false;
  for (char c : piece)
    if (c < '0' || c > '9') return false;
  // Letters are counted as code points, not bytes; otherwise a single accented letter of two bytes
  // would pass for a two-letter word.
  std::vector<char32_t> cps;
  for (size_t i = 0; i < text.size();) cps.push_back(wendro::utf8::next(text, i));
  size_t alpha = 0;
  for (size_t k = cps.size(); k > 0 && wendro::utf8::is_alphabetic(cps[k - 1]); --k) ++alpha;
  return alpha >= 2 || (alpha == 1 && cps.back() == U'a');
}

// Shapes a state output by its first three dimensions, which its values must fill exactly; the
// text says why it cannot.
std::optional<std::string> shape_state(ArrayF& raw) {
  if (raw.rank() < 3)
    return fmt::format("expected at least 3 dimensions, got {}", shape_text(raw.shape));
  std::vector<int64_t> shape(raw.shape.begin(), raw.shape.begin() + 3);
  // Dimensions past the third may only be ones: [2, 1, 640, 1] has 1280 values and becomes [2, 1,
  // 640], while [2, 1, 640, 2] is refused. On refusal the array is left as it was.
  if (ArrayF::element_count(shape) != raw.data.size())
    return fmt::format("{} values do not fill shape {}", raw.data.size(), shape_text(shape));
  raw.shape = std::move(shape);
  return std::nullopt;
}

}  // namespace

// frames needs at least as many entries as token_ids, since it is indexed without a check.
TranscriptionResult ParakeetTDTDecoder::decode_with_timestamps(
    const Vocabulary& vocab, const std::vector<int64_t>& token_ids,
    const std::vector<int64_t>& frames, uint32_t hop_size, uint32_t sample_rate) {
  TranscriptionResult result;
  std::string text;
  for (size_t i = 0; i < token_ids.size(); ++i) {
    const int64_t id = token_ids[i];
    if (id < 0 || static_cast<uint64_t>(id) >= vocab.size()) continue;
    const float start = frame_time(frames[i], hop_size, sample_rate);
    // A piece ends where the next id's frame starts, even if that id is skipped below, so two
    // tokens at one frame give the first a zero-length span. The last piece gets 0.01 s.
    const float end =
        i + 1 < frames.size() ? frame_time(frames[i + 1], hop_size, sample_rate) : start + 0.01f;
    const std::string& raw = vocab.tokens[static_cast<size_t>(id)];
    std::string piece = replace_markers(raw);
    if (needs_digit_space(text, piece)) piece.insert(piece.begin(), ' ');
    if (raw.size() >= 2 && raw.front() == '<' && raw.back() == '>' && raw != "<unk>") continue;
    text += piece;
    result.tokens.push_back({std::move(piece), start, end});
  }
  // Only the full text is trimmed; the pieces in result.tokens keep their leading spaces.
  result.text = wendro::utf8::trim(text);
  return result;
}

size_t tdt_argmax(const float* values, size_t size, size_t empty_result) {
  if (size == 0) return empty_result;
  size_t best = 0;
  // Replacing the best unless it is strictly greater sends ties to the later index: {1, 3, 3, 2}
  // gives 2.
  for (size_t i = 1; i < size; ++i)
    if (!(values[best] > values[i])) best = i;
  return best;
}

Result<TdtHypothesis> greedy_tdt_search(ParakeetTDTModel& model, const ArrayF& encoder_out) {
  TdtHypothesis hyp;
  if (encoder_out.rank() != 3)
    return Error::model(
        fmt::format("Expected 3D encoder output, got shape: {}", shape_text(encoder_out.shape)));
  const int64_t batch = encoder_out.dim(0), dims = encoder_out.dim(1), frames = encoder_out.dim(2);
  if (frames <= 0) return hyp;
  if (batch <= 0 || dims <= 0)
    return Error::model(fmt::format("Encoder output has no values to decode, shape: {}",
                                    shape_text(encoder_out.shape)));

  const size_t vocab_size = model.vocab_size();
  if (vocab_size == 0) return Error::model("Vocabulary is empty");
  const int32_t blank = static_cast<int32_t>(vocab_size - 1);

  ArrayF state1 = ArrayF::zeros({2, 1, 640});
  ArrayF state2 = ArrayF::zeros({2, 1, 640});
  ArrayF frame = ArrayF::zeros({1, dims, 1});
  // The blank doubles as the start symbol while no token has been emitted.
  int32_t previous = blank;
  int64_t t = 0;
  int emitted = 0;
  while (t < frames) {
    // Batch 0, every value of frame t.
    for (int64_t d = 0; d < dims; ++d) frame.data[d] = encoder_out.data[d * frames + t];
    auto out = model.run_decoder_joint(frame, previous, state1, state2);
    if (!out) return out.error();
    const std::vector<float>& logits = out->logits.data;
    if (logits.size() < vocab_size)
      return Error::model(fmt::format(
          "Decoder output has {} values, fewer than the {} token scores of the vocabulary",
          logits.size(), vocab_size));
    const size_t token = tdt_argmax(logits.data(), vocab_size, static_cast<size_t>(blank));
    // Scores past the vocabulary rate durations, and the winning index is itself the number of
    // frames to jump. Without such scores the duration is 0.
    const size_t duration = tdt_argmax(logits.data() + vocab_size, logits.size() - vocab_size, 0);

    // A blank leaves the states and previous token alone, so the next step sees the same history.
    // A state output that is absent keeps the old state.
    if (token != static_cast<size_t>(blank)) {
      if (out->state1) {
        if (auto why = shape_state(*out->state1))
          return Error::model(fmt::format("Failed to update state_h: {}", *why));
        state1 = std::move(*out->state1);
      }
      if (out->state2) {
        if (auto why = shape_state(*out->state2))
          return Error::model(fmt::format("Failed to update state_c: {}", *why));
        state2 = std::move(*out->state2);
      }
      hyp.tokens.push_back(static_cast<int64_t>(token));
      hyp.frames.push_back(t);
      previous = static_cast<int32_t>(token);
      ++emitted;
    }
    if (duration > 0) {
      t += static_cast<int64_t>(duration);
      // Each path either advances t or counts towards the symbol limit, which is what makes the
      // loop end. A blank with duration 0 moves one frame.
      emitted = 0;
    } else if (token == static_cast<size_t>(blank) || emitted >= kMaxSymbolsPerFrame) {
      t += 1;
      emitted = 0;
    }
  }
  return hyp;
}

}  // namespace corvane
