// The streaming recogniser on its fixture (tools/gen_parakeet_fixtures.py). The fixture encoder
// counts its runs in the cache and follows a four-step script while the audio has sound: step 0
// emits one token at frames 0 and 1, step 1 ends an utterance at frame 2, step 2 asks for seven
// tokens at frame 0, step 3 one at frame 1. The fixture decoder emits the next token of
// "▁hello▁world▁this▁is▁a▁test." (counted from the state it is given) and "▁BAD" when the
// previous token it is given is not the one emitted last.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane/corvane.h"
#include "corvane/tests/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::kFixtures;

constexpr size_t kChunk = 2560;

ParakeetEOU load(const fs::path& dir = kFixtures / "eou") {
  auto eou = ParakeetEOU::from_pretrained(dir);
  EXPECT_TRUE(eou.ok()) << eou.error().to_string();
  return std::move(*eou);
}

std::vector<float> tone_chunk(size_t index) {
  // A continuous 440 Hz tone cut into chunks.
  auto whole = testing::sine(440, 0.3, (index + 1) * kChunk);
  return std::vector<float>(whole.end() - kChunk, whole.end());
}

std::vector<std::string> stream(ParakeetEOU& eou, size_t chunks, bool reset_on_eou,
                                size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < from + chunks; ++i) {
    auto piece = eou.transcribe(tone_chunk(i), reset_on_eou);
    EXPECT_TRUE(piece.ok()) << i << ": " << piece.error().to_string();
    out.push_back(piece.ok() ? *piece : "<error>");
  }
  return out;
}

TEST(ParakeetEou, StreamsChunksWithEndOfUtterance) {
  ParakeetEOU eou = load();
  EXPECT_EQ(eou.blank_id(), 1026);
  EXPECT_EQ(eou.eou_id(), 9);
  // Six chunks only fill the ring; the seventh (17920 samples) is the first step.
  const std::vector<std::string> expected = {
      "",
      "",
      "",
      "",
      "",
      "",
      "\u2581hello\u2581world",
      " [EOU]",                                           // the decoder starts afresh
      "\u2581hello\u2581world\u2581this\u2581is\u2581a",  // five of the seven asked for
      "\u2581test",
      ".\u2581hello",
  };
  EXPECT_EQ(stream(eou, expected.size(), true), expected);
}

TEST(ParakeetEou, WithoutResetTheEndOnlyClosesTheFrame) {
  ParakeetEOU eou = load();
  const std::vector<std::string> expected = {
      "",
      "",
      "",
      "",
      "",
      "",
      "\u2581hello\u2581world",
      "",
      "\u2581this\u2581is\u2581a\u2581test.",
      "\u2581hello",
      "\u2581world\u2581this",
  };
  EXPECT_EQ(stream(eou, expected.size(), false), expected);
  EXPECT_EQ(eou.last_token(), 3);
  eou.reset_states();
  EXPECT_EQ(eou.last_token(), 1026);
  // The ring and the encoder cache flow on (step 1 of the script: nothing to emit).
  EXPECT_EQ(eou.transcribe(tone_chunk(11), false).value(), "");
}

TEST(ParakeetEou, RingFillsToFourSeconds) {
  ParakeetEOU eou = load();
  stream(eou, 6, false);
  EXPECT_EQ(eou.buffered_samples(), 15360u);
  // An empty chunk still runs a step once a second is buffered.
  EXPECT_EQ(eou.transcribe({}, false).value(), "");
  EXPECT_EQ(eou.buffered_samples(), 15360u);
  stream(eou, 1, false, 6);
  EXPECT_EQ(eou.transcribe({}, false).value(), "");                                      // step 1
  EXPECT_EQ(eou.transcribe({}, false).value(), "\u2581this\u2581is\u2581a\u2581test.");  // step 2
  stream(eou, 23, false, 7);
  EXPECT_EQ(eou.buffered_samples(), 64000u);
  // A chunk longer than the ring keeps only its newest samples.
  EXPECT_TRUE(eou.transcribe(testing::sine(440, 0.3, 70000), false).ok());
  EXPECT_EQ(eou.buffered_samples(), 64000u);
}

TEST(ParakeetEou, SilentPrewarmRunsTheNetworksButEmitsNothing) {
  ParakeetEOU eou = load();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(eou.transcribe(std::vector<float>(kChunk, 0.0f), false).value(), "") << i;
  EXPECT_EQ(eou.buffered_samples(), 20480u);
  // Calls 7 and 8 ran the encoder (script steps 0 and 1), so the first sound meets step 2, and
  // nothing was emitted before it. The chunk is long enough to fill all 25 encoded frames.
  EXPECT_EQ(eou.transcribe(testing::sine(440, 0.3, 4800), false).value(),
            "\u2581hello\u2581world\u2581this\u2581is\u2581a");
}

TEST(ParakeetEou, ArgmaxTakesTheFirstLargestFiniteScore) {
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    std::vector<float> v;
    size_t best;
  } cases[] = {{{5, 1, 2}, 0},   {{1, 3, 3}, 1},  {{nan, nan}, 0}, {{nan, 1, 2}, 2},
               {{1, inf, 0}, 0}, {{-inf, -5}, 1}, {{}, 0}};
  for (const auto& c : cases) EXPECT_EQ(eou_argmax(c.v.data(), c.v.size()), c.best);
}

TEST(ParakeetEou, BlankIdFollowsTheTableSize) {
  const struct {
    size_t size;
    int32_t blank;
  } cases[] = {{1027, 1026}, {1001, 1000}, {1000, 1026}, {11, 1026}, {0, 1026}, {8193, 8192}};
  for (const auto& c : cases) EXPECT_EQ(ParakeetEOU::blank_id_for(c.size), c.blank) << c.size;
}

TEST(ParakeetEou, LoadErrors) {
  testing::ScratchDir dir;
  auto no_tokenizer = ParakeetEOU::from_pretrained(dir.path());
  ASSERT_FALSE(no_tokenizer.ok());
  EXPECT_EQ(no_tokenizer.error().to_string(),
            "Config error: Failed to load tokenizer: cannot read tokenizer.json: No such file or "
            "directory (os error 2)");

  fs::copy_file(kFixtures / "eou" / "tokenizer.json", dir.path() / "tokenizer.json");
  fs::copy_file(kFixtures / "eou" / "encoder.onnx", dir.path() / "encoder.onnx");
  auto missing = ParakeetEOU::from_pretrained(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Config error: Missing ONNX files in " +
                                             dir.path().string() +
                                             ". Expected encoder.onnx and decoder_joint.onnx");

  // Without "<EOU>" in the table the end-of-utterance id is 1024.
  fs::copy_file(kFixtures / "eou" / "decoder_joint.onnx", dir.path() / "decoder_joint.onnx");
  std::ofstream(dir.path() / "tokenizer.json")
      << R"({"model": {"type": "Unigram", "vocab": [["<unk>", 0], ["\u2581a", -1]]}, "decoder": null})";
  ParakeetEOU plain = load(dir.path());
  EXPECT_EQ(plain.eou_id(), 1024);
  EXPECT_EQ(plain.blank_id(), 1026);
}

TEST(ParakeetEou, MalformedDecoderOutputIsAModelError) {
  ParakeetEOU eou = load(kFixtures / "eou-logits-rank3");
  stream(eou, 6, false);
  auto r = eou.transcribe(tone_chunk(6), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "Model error: Reshape logits failed: expected at least 4 dimensions, got [1, 1, 1027]");
  EXPECT_EQ(eou.buffered_samples(), 17920u);  // the chunk stays in the ring
  EXPECT_EQ(eou.last_token(), 1026);
}

}  // namespace
}  // namespace corvane
