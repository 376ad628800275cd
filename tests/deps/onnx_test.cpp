// ONNX Runtime as the speech and voice engines use it: CPU sessions with optimisation level 3,
// 4 intra-op and 1 inter-op threads, tensors from host arrays, named inputs and outputs.
#include <onnxruntime_cxx_api.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/execution.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The affine graph keeps its weights in a separate data file in the same directory, so this path
// has to point at the fixture in place; a copy of the .onnx file alone does not open.
const fs::path kAffine = fs::path(WENDRO_FIXTURES_DIR) / "onnx" / "affine.onnx";
const fs::path kSilero = fs::path(WENDRO_SAMPLES_DIR) / "silero_vad_v5.onnx";

// The program's environment, made with the library's telemetry off.
Ort::Env& env() { return corvane::ort::env(); }

Ort::SessionOptions options() {
  Ort::SessionOptions so;
  so.SetIntraOpNumThreads(4);
  so.SetInterOpNumThreads(1);
  // The setter takes the enum type, so the plain level number needs a cast.
  so.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(3));
  return so;
}

// A session relies on the environment it was made with, which has to outlive it. A model that
// cannot be loaded makes the constructor throw Ort::Exception, and the error test below counts on
// that.
Ort::Session open(const fs::path& model) { return Ort::Session(env(), model.c_str(), options()); }

// Tensors created with this descriptor over a host array borrow the array and copy nothing, so
// data and shape vectors stay in scope until Run returns.
Ort::MemoryInfo cpu() { return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault); }

std::vector<std::string> names(Ort::Session& s, bool inputs) {
  Ort::AllocatorWithDefaultOptions alloc;
  std::vector<std::string> out;
  size_t n = inputs ? s.GetInputCount() : s.GetOutputCount();
  for (size_t i = 0; i < n; ++i) {
    // The allocated name is freed at the end of this statement; emplace_back has copied it into a
    // std::string by then.
    out.emplace_back(inputs ? s.GetInputNameAllocated(i, alloc).get()
                            : s.GetOutputNameAllocated(i, alloc).get());
  }
  return out;
}

// Copies of the two outputs, still usable after the Ort values are gone. logits is row-major with
// three columns per row, and best holds the winning column of each row.
struct AffineOut {
  std::vector<float> logits;
  std::vector<int64_t> best;
};

// The generator's weights: W[i][j] = 0.5 * (i + 1) - j, b[j] = 0.25 * j.
float expected_logit(const float* row, int j, float offset) {
  // For row {1, 0, 0, 0} and offset 0 the three columns give 0.5, 0.25 - 0.5 = -0.25 and 0.5 - 1.5
  // = -1, so column 0 wins.
  float v = 0.25f * j + offset;
  for (int i = 0; i < 4; ++i) v += row[i] * (0.5f * (i + 1) - j);
  return v;
}

// features and offset are taken by value because CreateTensor wants mutable pointers, and these
// copies live through the Run call. feature_name can be replaced to provoke an unknown-input
// error.
AffineOut run_affine(Ort::Session& s, std::vector<float> features, float offset,
                     const char* feature_name = "features") {
  // Callers pass a multiple of 4 values: 12 features make 3 rows.
  int64_t rows = static_cast<int64_t>(features.size() / 4);
  std::vector<int64_t> fshape{rows, 4}, oshape{1};
  std::vector<Ort::Value> in;
  in.push_back(Ort::Value::CreateTensor<float>(cpu(), features.data(), features.size(),
                                               fshape.data(), fshape.size()));
  in.push_back(Ort::Value::CreateTensor<float>(cpu(), &offset, 1, oshape.data(), 1));
  const char* in_names[] = {feature_name, "offset"};
  const char* out_names[] = {"logits", "best"};
  // Results come back in the order of out_names, so out[0] is logits and out[1] is best.
  auto out = s.Run(Ort::RunOptions{nullptr}, in_names, in.data(), 2, out_names, 2);
  AffineOut r;
  size_t n = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
  const float* l = out[0].GetTensorData<float>();
  r.logits.assign(l, l + n);
  const int64_t* b = out[1].GetTensorData<int64_t>();
  r.best.assign(b, b + out[1].GetTensorTypeAndShapeInfo().GetElementCount());
  return r;
}

}  // namespace

TEST(DepsOnnx, AffineGraphWithExternalWeightsComputesItsFunction) {
  Ort::Session s = open(kAffine);
  EXPECT_EQ(names(s, true), (std::vector<std::string>{"features", "offset"}));
  EXPECT_EQ(names(s, false), (std::vector<std::string>{"logits", "best"}));

  // The batch dimension is dynamic: one row, then three with different winners.
  struct Case {
    std::vector<float> features;
    float offset;
    std::vector<int64_t> best;
  };
  // In the second case row {1, 2, 3, 4} gives 12.5, 2.75, -7, the row of -1s gives -7.5, -3.25, 1,
  // and the zero row gives -2.5, -2.25, -2: winners 0, 2, 2. The offset shifts all columns alike
  // and cannot change a winner.
  const Case cases[] = {
      {{1, 0, 0, 0}, 0.0f, {0}},
      {{1, 2, 3, 4, -1, -1, -1, -1, 0, 0, 0, 0}, -2.5f, {0, 2, 2}},
  };
  for (const Case& c : cases) {
    AffineOut r = run_affine(s, c.features, c.offset);
    size_t rows = c.features.size() / 4;
    // Fatal on purpose, since the loops below index logits by this size.
    ASSERT_EQ(r.logits.size(), rows * 3);
    for (size_t row = 0; row < rows; ++row) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_FLOAT_EQ(r.logits[row * 3 + j], expected_logit(&c.features[row * 4], j, c.offset))
            << "row " << row << " column " << j;
      }
    }
    EXPECT_EQ(r.best, c.best);
  }
}

TEST(DepsOnnx, BadInputsAndMissingWeightsAreErrorsNotCrashes) {
  Ort::Session s = open(kAffine);
  EXPECT_THROW(run_affine(s, {1, 2, 3, 4}, 0.0f, "no_such_input"), Ort::Exception);

  // A row of 5 features does not fit [batch, 4].
  std::vector<float> f(5, 1.0f);
  float offset = 0;
  std::vector<int64_t> fshape{1, 5}, oshape{1};
  std::vector<Ort::Value> in;
  // Five values do fit the shape {1, 5}, so creating the tensor succeeds and the mismatch surfaces
  // only in Run.
  in.push_back(Ort::Value::CreateTensor<float>(cpu(), f.data(), f.size(), fshape.data(), 2));
  in.push_back(Ort::Value::CreateTensor<float>(cpu(), &offset, 1, oshape.data(), 1));
  const char* in_names[] = {"features", "offset"};
  const char* out_names[] = {"logits"};
  try {
    s.Run(Ort::RunOptions{nullptr}, in_names, in.data(), 2, out_names, 1);
    ADD_FAILURE() << "a mis-shaped input ran";
  } catch (const Ort::Exception& e) {
    // The message has to name the offending input, which EXPECT_THROW alone could not check.
    EXPECT_NE(std::string(e.what()).find("features"), std::string::npos) << e.what();
  }

  // The graph without its external data file beside it cannot be opened.
  wendro::testing::TempHome home;
  fs::copy_file(kAffine, home.root() / "affine.onnx");
  EXPECT_THROW(open(home.root() / "affine.onnx"), Ort::Exception);
  EXPECT_THROW(open(home.root() / "missing.onnx"), Ort::Exception);
}

// A real recurrent graph: the voice-activity model, fed 512-sample windows of 16 kHz audio with
// its state carried from one window to the next.
TEST(DepsOnnx, RealVoiceActivityGraphSeparatesSpeechFromSilence) {
  Ort::Session s = open(kSilero);
  EXPECT_EQ(names(s, true), (std::vector<std::string>{"input", "state", "sr"}));
  EXPECT_EQ(names(s, false), (std::vector<std::string>{"output", "stateN"}));

  // Returns the highest probability over the whole windows of pcm. The state starts at zero on
  // each call, so one clip cannot influence the next.
  auto max_probability = [&](const std::vector<float>& pcm) {
    std::vector<float> state(2 * 1 * 128, 0.0f);
    int64_t sr = 16000;
    std::vector<int64_t> ishape{1, 512}, sshape{2, 1, 128};
    const char* in_names[] = {"input", "state", "sr"};
    const char* out_names[] = {"output", "stateN"};
    float best = 0;
    // A trailing partial window is dropped: 48000 samples make 93 windows and leave 384 unused.
    for (size_t at = 0; at + 512 <= pcm.size(); at += 512) {
      std::vector<float> window(pcm.begin() + at, pcm.begin() + at + 512);
      std::vector<Ort::Value> in;
      in.push_back(Ort::Value::CreateTensor<float>(cpu(), window.data(), 512, ishape.data(), 2));
      in.push_back(
          Ort::Value::CreateTensor<float>(cpu(), state.data(), state.size(), sshape.data(), 3));
      // A null shape with rank 0 makes sr a scalar.
      in.push_back(Ort::Value::CreateTensor<int64_t>(cpu(), &sr, 1, nullptr, 0));
      auto out = s.Run(Ort::RunOptions{nullptr}, in_names, in.data(), 3, out_names, 2);
      float p = out[0].GetTensorData<float>()[0];
      EXPECT_TRUE(std::isfinite(p));
      best = std::max(best, p);
      const float* next = out[1].GetTensorData<float>();
      // The new state must be copied out before out is destroyed at the end of this iteration; the
      // next window's state tensor is built over the same vector.
      std::copy(next, next + state.size(), state.begin());
    }
    return best;
  };

  std::vector<float> speech = wendro::testing::read_wav_16k_mono(fs::path(WENDRO_SAMPLES_DIR) / "jfk.wav");
  // Guarantees that the resize below truncates real audio and never pads it with zeros.
  ASSERT_GT(speech.size(), 16000u * 10);
  speech.resize(16000 * 3);  // the first words are enough
  EXPECT_GT(max_probability(speech), 0.8f);
  EXPECT_LT(max_probability(std::vector<float>(16000, 0.0f)), 0.2f);
}
