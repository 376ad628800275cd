// Both log-mel front ends against the numpy float64 reference, their frame counts and
// filterbanks, and the inputs that have no natural answer (empty, shorter than one hop).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "corvane/audio.h"
#include "corvane/parakeet_eou.h"
#include "corvane/tests/test_support.h"

namespace corvane {
namespace {

using testing::noise;
using testing::run_reference;
using testing::sine;

// The literal rounds to exactly 2^-24 in single precision, so this is the logarithm, about
// -16.6355, that a band without energy yields.
const float kSilence = std::log(5.9604645e-8f);  // ln(2^-24)

// A sample from WENDRO_SAMPLES_DIR as mono float at its own rate (16 kHz for jfk).
std::vector<float> read_sound(const std::string& name) {
  const std::string path = std::string(WENDRO_SAMPLES_DIR) + "/" + name;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and an empty signal returned. With no handle to ask, sf_strerror(nullptr) reports
    // why the last open failed.
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  std::vector<float> x(static_cast<size_t>(info.frames));
  // Cut to the frames really decoded, since the count announced on opening can be higher;
  // otherwise the tail would be zeros that look like silence.
  x.resize(static_cast<size_t>(sf_readf_float(f, x.data(), info.frames)));
  sf_close(f);
  return x;
}

struct Signal {
  const char* name;
  std::vector<float> samples;
};

// Inputs shared by both reference tests. The quiet sine and the silence leave bands near the log
// floor, where rounding shows most; 159 and 160 samples lie on either side of one hop and give one
// and two frames.
std::vector<Signal> signals() {
  std::vector<float> two_tones = sine(300, 0.3, 16000);
  const std::vector<float> high = sine(2500, 0.2, 16000);
  for (size_t i = 0; i < two_tones.size(); ++i) two_tones[i] += high[i];
  return {
      {"sine 440 Hz, 1 s", sine(440, 0.5, 16000)},
      {"two tones, 1 s", two_tones},
      {"quiet sine 3 kHz", sine(3000, 0.01, 8000)},
      {"noise, 1 s", noise(16000, 1)},
      {"silence, 1 s", std::vector<float>(16000, 0.0f)},
      {"noise, 159 samples", noise(159, 2)},
      {"noise, 160 samples", noise(160, 3)},
  };
}

// Largest deviation from the reference. Both arrays are read row by row with the reference's
// dimensions, so callers compare the shapes first. For the EOU features, rows are bands and
// columns are frames; for TDT it is the other way round.
double max_abs_diff(const ArrayF& ours, const testing::Reference& ref) {
  double worst = 0;
  for (size_t r = 0; r < ref.rows; ++r)
    for (size_t c = 0; c < ref.cols; ++c) {
      const float v = ours.data[r * ref.cols + c];
      // Needed apart from the maximum: std::max(worst, NaN) returns worst, so a NaN would
      // otherwise pass unnoticed.
      EXPECT_TRUE(std::isfinite(v));
      worst = std::max(worst, std::abs(static_cast<double>(v) - ref.at(r, c)));
    }
  return worst;
}

TEST(TdtFrontEnd, RawLogMelMatchesTheFloat64Reference) {
  for (const Signal& s : signals()) {
    SCOPED_TRACE(s.name);
    auto ours = log_mel_spectrogram(s.samples, 16000, 1, preprocessor_default_params());
    ASSERT_TRUE(ours.ok()) << ours.error().to_string();
    const auto ref = run_reference("tdt", s.samples);
    ASSERT_EQ(static_cast<size_t>(ours->dim(0)), ref.rows);
    ASSERT_EQ(static_cast<size_t>(ours->dim(1)), ref.cols);
    EXPECT_LT(max_abs_diff(*ours, ref), 1e-4);
  }
}

TEST(EouFrontEnd, FeaturesMatchTheFloat64Reference) {
  const SparseFilterbank fb = SparseFilterbank::from_dense(ParakeetEOU::create_mel_filterbank());
  const auto window = ParakeetEOU::create_window();
  for (const Signal& s : signals()) {
    SCOPED_TRACE(s.name);
    const ArrayF ours = ParakeetEOU::compute_features(s.samples, fb, window);
    const auto ref = run_reference("eou", s.samples);
    // The shape is batch, band, frame with a batch of one, so the flat data lines up with the
    // two-dimensional reference.
    ASSERT_EQ(ours.rank(), 3u);
    ASSERT_EQ(static_cast<size_t>(ours.dim(1)), ref.rows);
    ASSERT_EQ(static_cast<size_t>(ours.dim(2)), ref.cols);
    EXPECT_LT(max_abs_diff(ours, ref), 1e-4);
  }
}

TEST(TdtFrontEnd, StandardisedFeaturesMatchTheReference) {
  // Standardisation divides by each band's spread, so it is checked on signals whose bands all
  // vary: noise and real speech.
  for (const Signal& s :
       {Signal{"noise, 1 s", noise(16000, 4)}, Signal{"jfk", read_sound("jfk.wav")}}) {
    SCOPED_TRACE(s.name);
    auto ours = extract_features_raw(s.samples, 16000, 1, preprocessor_default_params());
    ASSERT_TRUE(ours.ok());
    const auto ref = run_reference("tdt-std", s.samples);
    ASSERT_EQ(static_cast<size_t>(ours->dim(0)), ref.rows);
    // Ten times the tolerance of the raw features, because dividing by a spread below 1 enlarges
    // any difference.
    EXPECT_LT(max_abs_diff(*ours, ref), 1e-3);
  }
}

// The count is samples / 160 + 1 in integer division: 16000 gives 101, 159 gives 1, and an empty
// signal still gives one frame.
TEST(TdtFrontEnd, FrameCountsFollowTheHop) {
  const struct {
    size_t samples, frames;
  } cases[] = {{16000, 101}, {160, 2}, {159, 1}, {1, 1}, {0, 1}, {48000, 301}};
  for (const auto& c : cases) {
    auto f = extract_features_raw(noise(c.samples, 5), 16000, 1, preprocessor_default_params());
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->dim(0), static_cast<int64_t>(c.frames)) << c.samples << " samples";
    EXPECT_EQ(f->dim(1), 128);
  }
}

TEST(TdtFrontEnd, InputShorterThanOneHopGivesSilentFeatures) {
  // One frame has no spread to standardise by; the result must be finite, not 0/0.
  for (size_t n : {size_t{0}, size_t{1}, size_t{159}}) {
    auto f = extract_features_raw(noise(n, 6), 16000, 1, preprocessor_default_params());
    ASSERT_TRUE(f.ok()) << n;
    // Exactly zero, not merely near it: the mean of a single frame is the frame itself, so the
    // difference vanishes before any division.
    for (float v : f->data) ASSERT_EQ(v, 0.0f) << n << " samples";
  }
  // Without standardisation the one frame of an empty signal shows the log floor itself.
  auto empty = log_mel_spectrogram({}, 16000, 1, preprocessor_default_params());
  ASSERT_TRUE(empty.ok());
  for (float v : empty->data) EXPECT_FLOAT_EQ(v, kSilence);
}

TEST(TdtFrontEnd, EveryBandHasZeroMeanOverTime) {
  auto f = extract_features_raw(sine(700, 0.4, 16000), 16000, 1, preprocessor_default_params());
  ASSERT_TRUE(f.ok());
  const int64_t frames = f->dim(0);
  for (int64_t b = 0; b < 128; ++b) {
    double sum = 0;
    // Data is stored frame by frame, 128 bands to a frame. The sum is kept in double so that
    // adding up 101 floats does not use up the tolerance.
    for (int64_t t = 0; t < frames; ++t) sum += f->data[t * 128 + b];
    EXPECT_NEAR(sum / frames, 0.0, 1e-5) << "band " << b;
  }
}

TEST(TdtFrontEnd, ChannelsAreMixedDown) {
  // A stereo frame (0.5, -0.5) is silence; (s, s) is s.
  const std::vector<float> mono = noise(3200, 7);
  std::vector<float> same, opposite;
  for (float v : mono) {
    same.insert(same.end(), {v, v});
    opposite.insert(opposite.end(), {v, -v});
  }
  const auto cfg = preprocessor_default_params();
  auto a = log_mel_spectrogram(mono, 16000, 1, cfg), b = log_mel_spectrogram(same, 16000, 2, cfg),
       c = log_mel_spectrogram(opposite, 16000, 2, cfg);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Equality can be exact because (v + v) / 2 restores v without rounding.
  EXPECT_EQ(a->data, b->data);
  for (float v : c->data) EXPECT_FLOAT_EQ(v, kSilence);
  // A trailing partial frame is divided by the full channel count: (0.8) of 2 channels is 0.4.
  EXPECT_EQ(mix_to_mono({0.2f, 0.4f, 0.8f}, 2), (std::vector<float>{0.3f, 0.4f}));
}

// Audio at another rate is an error and is not resampled; the message names both rates so that the
// caller can convert.
TEST(TdtFrontEnd, OtherSampleRatesAreRefused) {
  auto f = extract_features_raw(noise(44100, 8), 44100, 1, preprocessor_default_params());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().kind(), Error::Kind::Audio);
  EXPECT_EQ(f.error().to_string(),
            "Audio processing error: Audio sample rate 44100 doesn't match expected 16000. "
            "Please resample your audio first.");
}

// 257 is 512 / 2 + 1 bins, 16000 / 512 = 31.25 Hz apart, which puts bin 256 at 8000 Hz.
TEST(TdtFrontEnd, SlaneyFilterbankShape) {
  const ArrayF fb = create_mel_filterbank(512, 128, 16000);
  ASSERT_EQ(fb.shape, (std::vector<int64_t>{128, 257}));
  for (int b = 0; b < 128; ++b) {
    const float* row = &fb.data[b * 257];
    EXPECT_EQ(row[0], 0.0f) << "band " << b;    // 0 Hz
    EXPECT_EQ(row[256], 0.0f) << "band " << b;  // 8000 Hz: the top edge falls just below it
    EXPECT_GT(*std::max_element(row, row + 257), 0.0f) << "band " << b << " is empty";
  }
  // The lowest band reaches from 0 to about 46.8 Hz, so only bin 1 at 31.25 Hz falls inside it.
  EXPECT_EQ(std::count_if(fb.data.begin(), fb.data.begin() + 257, [](float w) { return w != 0; }),
            1);
  // The band peaks at 23.38 Hz and ends at 46.77 Hz, so bin 1 lies (46.77 - 31.25) / 23.38 = 0.664
  // up the falling side. Scaled by 2 / 46.77, which gives the triangle unit area, that is 0.0284.
  EXPECT_NEAR(fb.data[1], 0.028378, 1e-6);
}

TEST(EouFrontEnd, FilterbankSpansZeroToNyquist) {
  const ArrayF fb = ParakeetEOU::create_mel_filterbank();
  ASSERT_EQ(fb.shape, (std::vector<int64_t>{128, 257}));
  for (int b = 0; b < 128; ++b) EXPECT_EQ(fb.data[b * 257], 0.0f) << "band " << b;
  // The lowest band spans 0 to about 27 Hz, below the first bin above 0 Hz, so it is empty (its
  // feature stays at the log floor); the next one reaches bin 1. The highest band ends at 8000 Hz.
  EXPECT_TRUE(std::all_of(fb.data.begin(), fb.data.begin() + 257, [](float w) { return w == 0; }));
  EXPECT_GT(fb.data[257 + 1], 0.0f);
  // Bin 255 lies at 7968.75 Hz, the last one below the upper edge of the highest band.
  EXPECT_GT(fb.data[127 * 257 + 255], 0.0f);
}

TEST(EouFrontEnd, SilenceAndNonFiniteSamples) {
  const SparseFilterbank fb = SparseFilterbank::from_dense(ParakeetEOU::create_mel_filterbank());
  const auto window = ParakeetEOU::create_window();
  ASSERT_EQ(window.size(), 400u);

  const ArrayF silent = ParakeetEOU::compute_features(std::vector<float>(16000, 0.0f), fb, window);
  EXPECT_EQ(silent.shape, (std::vector<int64_t>{1, 128, 101}));
  for (float v : silent.data) ASSERT_NEAR(v, -16.635532, 1e-5);

  // A non-finite sample counts as 0, also as the previous sample of the pre-emphasis.
  std::vector<float> clean = noise(16000, 9);
  // The expected features come from a signal with a plain zero at this place. Sample 5000 enters
  // the pre-emphasised signal twice, at 5000 and as the predecessor at 5001, so both uses must be
  // replaced for the exact comparison below to hold.
  clean[5000] = 0.0f;
  const ArrayF expected = ParakeetEOU::compute_features(clean, fb, window);
  for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    std::vector<float> x = clean;
    x[5000] = bad;
    EXPECT_EQ(ParakeetEOU::compute_features(x, fb, window).data, expected.data) << bad;
  }
}

// Computing only the newest frames must give bit for bit what the whole ring gives, so the
// comparison allows no tolerance.
TEST(EouFrontEnd, TailFramesEqualTheWholeRingsLastFrames) {
  const SparseFilterbank fb = SparseFilterbank::from_dense(ParakeetEOU::create_mel_filterbank());
  const auto window = ParakeetEOU::create_window();
  const std::vector<float> ring = noise(64000, 10);
  const ArrayF whole = ParakeetEOU::compute_features(ring, fb, window);
  ASSERT_EQ(whole.dim(2), 401);
  // The last argument is the first frame wanted: 401 - 25 = 376 leaves frames 376 to 400.
  const ArrayF tail = ParakeetEOU::compute_features(ring, fb, window, 401 - 25);
  ASSERT_EQ(tail.dim(2), 25);
  for (int b = 0; b < 128; ++b)
    for (int t = 0; t < 25; ++t)
      ASSERT_EQ(tail.data[b * 25 + t], whole.data[b * 401 + 376 + t]) << b << "," << t;
}

TEST(RealSpeech, JfkThroughBothFrontEnds) {
  const SparseFilterbank fb = SparseFilterbank::from_dense(ParakeetEOU::create_mel_filterbank());
  const auto window = ParakeetEOU::create_window();
  for (const char* name : {"jfk.mp3", "jfk.wav"}) {
    SCOPED_TRACE(name);
    const std::vector<float> speech = read_sound(name);
    ASSERT_GT(speech.size(), 170000u);  // 11 s; the MP3 decoder trims its padding
    auto tdt = extract_features_raw(speech, 16000, 1, preprocessor_default_params());
    ASSERT_TRUE(tdt.ok());
    EXPECT_EQ(tdt->dim(0), static_cast<int64_t>(speech.size() / 160 + 1));
    EXPECT_TRUE(
        std::all_of(tdt->data.begin(), tdt->data.end(), [](float v) { return std::isfinite(v); }));

    // As the streaming engine sees it: the newest 4 s after every 160 ms chunk (every tenth here).
    float loudest = -100;
    // Steps of 25600 samples are 1.6 s. The ends run 2560, 28160, 53760, 79360 and so on; the
    // first three windows start at 0, and the fourth drops the oldest 15360 samples to stay at
    // 64000.
    for (size_t end = 2560; end <= speech.size(); end += 2560 * 10) {
      const size_t begin = end > 64000 ? end - 64000 : 0;
      const ArrayF f = ParakeetEOU::compute_features(
          std::span<const float>(speech).subspan(begin, end - begin), fb, window);
      ASSERT_TRUE(
          std::all_of(f.data.begin(), f.data.end(), [](float v) { return std::isfinite(v); }));
      loudest = std::max(loudest, *std::max_element(f.data.begin(), f.data.end()));
    }
    EXPECT_GT(loudest, 0.0f);  // speech, far above the log floor
  }
}

}  // namespace
}  // namespace corvane
