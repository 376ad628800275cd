/*
 * Loads an offline recogniser and turns one recording into text with timed tokens.
 * transcribe_samples extracts features, encodes them in one run, searches the encoder output for
 * tokens and their frames, decodes those and groups them by the requested mode. A stage that
 * reports an error ends the call with it.
 */
#include "corvane/parakeet_tdt.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "corvane/audio.h"
#include "corvane/timestamps.h"

namespace corvane {

namespace fs = std::filesystem;

Result<ParakeetTDT> ParakeetTDT::from_pretrained(const fs::path& directory,
                                                 std::optional<ModelConfig> options) {
  // The paths are checked before the networks are opened, so a wrong directory fails early. With
  // ec, a failed lookup counts as absent instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(directory, ec))
    return Error::config(fmt::format("TDT model path must be a directory: {}", directory.string()));
  if (!fs::exists(directory / "vocab.txt", ec))
    return Error::config(fmt::format("vocab.txt not found in {}", directory.string()));

  const PreprocessorConfig preprocessor = preprocessor_default_params();
  const ModelConfig config = options ? *options : model_config_default_params();

  auto vocab = Vocabulary::from_file(directory / "vocab.txt");
  if (!vocab) return vocab.error();
  auto encoder = ParakeetTDTModel::find_encoder(directory);
  if (!encoder) return encoder.error();
  auto decoder_joint = ParakeetTDTModel::find_decoder_joint(directory);
  if (!decoder_joint) return decoder_joint.error();

  // Read before the vocabulary is moved into the decoder; load compares it with the network's
  // score count.
  const size_t vocab_size = vocab->size();
  auto model = ParakeetTDTModel::load(*encoder, *decoder_joint, vocab_size, config);
  if (!model) return model.error();
  return ParakeetTDT(std::move(*model), ParakeetTDTDecoder{std::move(*vocab)}, preprocessor);
}

Result<TranscriptionResult> ParakeetTDT::transcribe_samples(std::vector<float> samples,
                                                            uint32_t sample_rate, uint16_t channels,
                                                            std::optional<TimestampMode> mode) {
  auto features = extract_features_raw(std::move(samples), sample_rate, channels, preprocessor_);
  if (!features) return features.error();
  auto encoded = model_.run_encoder(*features);
  if (!encoded) return encoded.error();
  auto hyp = greedy_tdt_search(model_, *encoded);
  if (!hyp) return hyp.error();

  // Only the tokens of this result are used below. The text is rebuilt from them after grouping.
  TranscriptionResult decoded = ParakeetTDTDecoder::decode_with_timestamps(
      decoder_.vocab, hyp->tokens, hyp->frames, preprocessor_.hop_size, preprocessor_.sample_rate);

  const TimestampMode how = mode.value_or(TimestampMode::Tokens);
  TranscriptionResult result;
  result.tokens = process_timestamps(decoded.tokens, how);
  switch (how) {
    case TimestampMode::Words:
      result.text = format_sentence(result.tokens);
      break;
    case TimestampMode::Sentences:
      for (size_t i = 0; i < result.tokens.size(); ++i) {
        // The space goes before each sentence but the first, so "A." and "B." give "A. B.".
        if (i) result.text += ' ';
        result.text += result.tokens[i].text;
      }
      break;
    case TimestampMode::Tokens: {
      std::string joined;
      // Nothing is put between tokens, so spaces inside the text must come from the tokens
      // themselves; the ends are trimmed afterwards.
      for (const TimedToken& t : result.tokens) joined += t.text;
      result.text = wendro::utf8::trim(joined);
      break;
    }
  }
  return result;
}

}  // namespace corvane
