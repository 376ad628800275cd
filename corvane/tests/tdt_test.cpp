// The offline recogniser on the fixture models (tools/gen_parakeet_fixtures.py): the fixture's
// decoder adds 50 to the score of the next token of "the cat sat on the mat." (by how many tokens
// were emitted so far, which it reads from the state it is given) and forces "<unk>" when the
// previous token it is given is not the one emitted last. Everything else in its scores comes
// from the encoder frame, which these tests write themselves.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "corvane/corvane.h"
#include "corvane/tests/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::kFixtures;

constexpr int64_t kVocab = 16, kBlank = 15, kDurations = 5, kDims = kVocab + kDurations;
// Ids of the fixture's sequence: the cat sat on the m at .
const std::vector<int64_t> kSequence = {1, 2, 3, 4, 1, 5, 6, 7};

struct Frame {
  float blank;   // 60 makes the frame a blank, 0 lets the next token win
  int duration;  // the duration whose score is highest
  std::vector<std::pair<int, float>> extra = {};  // more scores: (position, value)
};

ArrayF encoder_output(const std::vector<Frame>& frames) {
  const int64_t f = static_cast<int64_t>(frames.size());
  ArrayF out = ArrayF::zeros({1, kDims, f});
  for (int64_t t = 0; t < f; ++t) {
    out.data[kBlank * f + t] = frames[t].blank;
    out.data[(kVocab + frames[t].duration) * f + t] = 9;
    for (auto [pos, v] : frames[t].extra) out.data[pos * f + t] = v;
  }
  return out;
}

ParakeetTDT load_tdt(const fs::path& dir = kFixtures / "tdt") {
  auto tdt = ParakeetTDT::from_pretrained(dir);
  EXPECT_TRUE(tdt.ok()) << tdt.error().to_string();
  return std::move(*tdt);
}

TEST(TdtSearch, DurationsMoveTheFrameAndBlanksKeepTheStates) {
  ParakeetTDT tdt = load_tdt();
  // f0 emits and moves 1; f1 is a blank of duration 3 (f2, f3 would emit if visited); f4 emits
  // and moves 2; f6 is a blank of duration 0, so the search moves one frame; f7 emits.
  const ArrayF enc =
      encoder_output({{0, 1}, {60, 3}, {0, 1}, {0, 1}, {0, 2}, {0, 1}, {60, 0}, {0, 1}});
  auto hyp = greedy_tdt_search(tdt.model(), enc);
  ASSERT_TRUE(hyp.ok()) << hyp.error().to_string();
  // Had a blank advanced the decoder's state or its previous token, the scripted token would
  // have moved on, or "<unk>" (0) would appear.
  EXPECT_EQ(hyp->tokens, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(hyp->frames, (std::vector<int64_t>{0, 4, 7}));
}

TEST(TdtSearch, AtMostTenSymbolsPerFrameWhileDurationIsZero) {
  ParakeetTDT tdt = load_tdt();
  auto hyp = greedy_tdt_search(tdt.model(), encoder_output({{0, 0}, {0, 0}}));
  ASSERT_TRUE(hyp.ok());
  ASSERT_EQ(hyp->tokens.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(hyp->tokens[i], kSequence[i % kSequence.size()]) << i;
    EXPECT_EQ(hyp->frames[i], i < 10 ? 0 : 1) << i;
  }
}

TEST(TdtSearch, TiesGoToTheHigherPosition) {
  ParakeetTDT tdt = load_tdt();
  // Tokens 8 and 9 tie above the scripted token; durations 1 and 2 tie. Moving by 1 would visit
  // frame 1, where the fixture answers the unscripted 9 with "<unk>".
  Frame tie{0, 1, {{8, 200}, {9, 200}, {kVocab + 2, 9}}};
  auto hyp = greedy_tdt_search(tdt.model(), encoder_output({tie, {60, 1}}));
  ASSERT_TRUE(hyp.ok());
  EXPECT_EQ(hyp->tokens, (std::vector<int64_t>{9}));
  EXPECT_EQ(hyp->frames, (std::vector<int64_t>{0}));
}

TEST(TdtSearch, NoFramesNoTokens) {
  ParakeetTDT tdt = load_tdt();
  auto hyp = greedy_tdt_search(tdt.model(), ArrayF::zeros({1, kDims, 0}));
  ASSERT_TRUE(hyp.ok());
  EXPECT_TRUE(hyp->tokens.empty());
  EXPECT_EQ(
      ParakeetTDTDecoder::decode_with_timestamps(tdt.decoder().vocab, {}, {}, 160, 16000).text, "");
}

TEST(TdtSearch, ArgmaxScansLeftToRight) {
  const float nan = std::nanf("");
  const struct {
    std::vector<float> v;
    size_t best;
  } cases[] = {{{1, 3, 2}, 1}, {{3, 3, 1}, 1},   {{1, 2, 2}, 2}, {{nan, 1}, 1},
               {{2, nan}, 1},  {{nan, 1, 0}, 1}, {{}, 7}};
  for (const auto& c : cases) EXPECT_EQ(tdt_argmax(c.v.data(), c.v.size(), 7), c.best);
}

TEST(ParakeetTdt, TranscribesOneSecond) {
  ParakeetTDT tdt = load_tdt();
  // 101 feature frames, 13 encoder frames: even frames emit, odd frames are blanks.
  auto r = tdt.transcribe_samples(testing::sine(440, 0.3, 16000), 16000, 1, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->text, "the cat sat on the mat");
  ASSERT_EQ(r->tokens.size(), 7u);
  EXPECT_EQ(r->tokens[0], (TimedToken{" the", 0.0f, 0.16f}));
  EXPECT_EQ(r->tokens[5], (TimedToken{" m", 0.8f, 0.96f}));
  EXPECT_EQ(r->tokens[6], (TimedToken{"at", 0.96f, 0.96f + 0.01f}));
}

TEST(ParakeetTdt, TimestampModesRebuildTheText) {
  ParakeetTDT tdt = load_tdt();
  // 1.6 s: 161 feature frames, 21 encoder frames, 11 tokens: "the cat sat on the mat. the cat sat".
  const auto audio = testing::noise(25600, 11, 0.2f);
  auto words = tdt.transcribe_samples(audio, 16000, 1, TimestampMode::Words);
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(words->text, "the cat sat on the mat. the cat sat");
  ASSERT_EQ(words->tokens.size(), 10u);
  EXPECT_EQ(words->tokens[5], (TimedToken{"mat", 0.8f, 1.12f}));
  EXPECT_EQ(words->tokens[6], (TimedToken{".", 1.12f, 1.28f}));

  auto sentences = tdt.transcribe_samples(audio, 16000, 1, TimestampMode::Sentences);
  ASSERT_TRUE(sentences.ok());
  EXPECT_EQ(sentences->text, "the cat sat on the mat. the cat sat");
  EXPECT_EQ(sentences->tokens, (std::vector<TimedToken>{{"the cat sat on the mat.", 0.0f, 1.28f},
                                                        {"the cat sat", 1.28f, 1.61f}}));

  auto tokens = tdt.transcribe_samples(audio, 16000, 1, TimestampMode::Tokens);
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens->text, "the cat sat on the mat. the cat sat");
  EXPECT_EQ(tokens->tokens.size(), 11u);
}

TEST(ParakeetTdt, EncoderSeesFeaturesBandByFrame) {
  ParakeetTDT tdt = load_tdt();
  const auto audio = testing::noise(4000, 12);
  auto features = extract_features_raw(audio, 16000, 1, preprocessor_default_params());
  ASSERT_TRUE(features.ok());
  auto enc = tdt.model().run_encoder(*features);
  ASSERT_TRUE(enc.ok()) << enc.error().to_string();
  // The fixture encoder copies band b of feature frame 8 f into row 21 + b of encoder frame f,
  // and the length into row 149.
  const int64_t frames = features->dim(0), f = enc->dim(2);
  ASSERT_EQ(f, (frames + 7) / 8);
  for (int64_t e = 0; e < f; ++e) {
    for (int64_t b = 0; b < 128; b += 17)
      EXPECT_EQ(enc->data[(21 + b) * f + e], features->data[(8 * e) * 128 + b]) << e << "," << b;
    EXPECT_EQ(enc->data[149 * f + e], static_cast<float>(frames));
  }
}

TEST(ParakeetTdt, StereoIsMixedDownAndOtherRatesRefused) {
  ParakeetTDT tdt = load_tdt();
  std::vector<float> stereo;
  for (float v : testing::sine(300, 0.2, 16000)) stereo.insert(stereo.end(), {v, v});
  auto r = tdt.transcribe_samples(stereo, 16000, 2, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "the cat sat on the mat");

  auto wrong = tdt.transcribe_samples(testing::sine(300, 0.2, 48000), 48000, 1, std::nullopt);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().to_string(),
            "Audio processing error: Audio sample rate 48000 doesn't match expected 16000. Please "
            "resample your audio first.");
  // A failed call leaves the engine usable.
  EXPECT_TRUE(tdt.transcribe_samples(testing::sine(300, 0.2, 16000), 16000, 1, std::nullopt).ok());
}

TEST(ParakeetTdt, VeryShortAudioTranscribesToSilence) {
  ParakeetTDT tdt = load_tdt();
  for (size_t n : {size_t{0}, size_t{100}, size_t{159}}) {
    // One feature frame, one encoder frame: the fixture emits its first token there, which
    // shows the search ran on finite features rather than failing.
    auto r = tdt.transcribe_samples(testing::noise(n, 13), 16000, 1, std::nullopt);
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().to_string();
    EXPECT_EQ(r->text, "the") << n;
  }
}

TEST(ParakeetTdt, LoadErrors) {
  testing::ScratchDir dir;
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {file, "Config error: TDT model path must be a directory: " + file.string()},
      {dir.path(), "Config error: vocab.txt not found in " + dir.path().string()},
  };
  for (const auto& c : cases) {
    auto r = ParakeetTDT::from_pretrained(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // vocab.txt alone: found, read, then no encoder.
  std::ofstream(dir.path() / "vocab.txt") << "<blk> 0\n";
  auto no_encoder = ParakeetTDT::from_pretrained(dir.path());
  ASSERT_FALSE(no_encoder.ok());
  EXPECT_EQ(no_encoder.error().to_string(),
            "Config error: No encoder model found in " + dir.path().string());

  // The encoder's weights live in encoder-model.onnx.data, found beside the graph.
  for (const char* f : {"encoder-model.onnx", "decoder_joint-model.onnx", "vocab.txt"})
    fs::copy_file(kFixtures / "tdt" / f, dir.path() / f, fs::copy_options::overwrite_existing);
  auto no_weights = ParakeetTDT::from_pretrained(dir.path());
  ASSERT_FALSE(no_weights.ok());
  EXPECT_EQ(no_weights.error().kind(), Error::Kind::OnnxRuntime);
}

TEST(ParakeetTdt, MalformedNetworkOutputsAreModelErrors) {
  const auto audio = testing::sine(440, 0.3, 16000);
  const struct {
    const char* dir;
    std::string error;
  } cases[] = {
      {"tdt-encoder-rank2", "Model error: Expected 3D encoder output, got shape: [150, 13]"},
      {"tdt-state-rank2",
       "Model error: Failed to update state_h: expected at least 3 dimensions, got [2, 640]"},
  };
  for (const auto& c : cases) {
    ParakeetTDT tdt = load_tdt(kFixtures / c.dir);
    auto r = tdt.transcribe_samples(audio, 16000, 1, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.dir;
    EXPECT_EQ(r.error().to_string(), c.error);
  }

}

// The vocabulary must name every token the decoder scores: one cut short (a copy or a download
// ended early) or one with more tokens is a load error, not a transcript of "<unk>".
TEST(ParakeetTdt, AVocabularyThatDoesNotMatchTheDecoderIsALoadError) {
  std::ifstream in(kFixtures / "tdt" / "vocab.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 16u);
  auto join = [](auto first, auto last) {
    std::string out;
    for (; first != last; ++first) out += *first + "\n";
    return out;
  };
  const struct {
    const char* what;
    std::string vocab;
    size_t tokens;
  } cases[] = {
      {"cut short", join(lines.begin(), lines.begin() + 9), 9},
      {"cut in its last line", join(lines.begin(), lines.end() - 1) + "<b", 15},
      {"one token more", join(lines.begin(), lines.end()) + "\u2581extra 40\n", 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    fs::copy(kFixtures / "tdt", dir.path(), fs::copy_options::recursive);
    std::ofstream(dir.path() / "vocab.txt", std::ios::trunc) << c.vocab;
    auto r = ParakeetTDT::from_pretrained(dir.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              fmt::format("Config error: vocab.txt holds {} tokens, but the model scores 16 tokens",
                          c.tokens));
  }
}

// Model files that are not regular files are refused before ONNX Runtime or the reader opens
// them: a FIFO would block the load for ever.
TEST(ParakeetTdt, ModelFilesThatAreNotRegularFiles) {
  for (const char* name :
       {"vocab.txt", "encoder-model.onnx", "encoder-model.onnx.data", "decoder_joint-model.onnx"}) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(name) + (fifo ? " as a FIFO" : " as a directory"));
      testing::ScratchDir dir;
      fs::copy(kFixtures / "tdt", dir.path(), fs::copy_options::recursive);
      const fs::path file = dir.path() / name;
      fs::remove(file);
      if (fifo)
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      else
        fs::create_directory(file);
      auto r = ParakeetTDT::from_pretrained(dir.path());
      ASSERT_FALSE(r.ok());
      const std::string kind = fifo ? " is a named pipe (FIFO), not a file" : " is a directory, not a file";
      EXPECT_EQ(r.error().kind(), Error::Kind::Config);
      EXPECT_THAT(r.error().to_string(), ::testing::EndsWith(file.string() + kind));
    }
  }
}

}  // namespace
}  // namespace corvane
