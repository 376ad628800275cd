// whisper.cpp on the scripted fixture models of tools/make_whisper_fixture.py: the ggml file loads
// with the context parameters the transcriber uses, and whisper_full emits the scripted text.
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kScripted = fs::path(WENDRO_FIXTURES_DIR) / "whisper" / "ggml-scripted.bin";
const fs::path kTwoSegments = fs::path(WENDRO_FIXTURES_DIR) / "whisper" / "ggml-two-segments.bin";
const char* const kScript = " Hello from the Whisper fixture.";

// whisper.cpp logs to stderr by default; the tests keep its lines to look at them.
std::mutex g_log_mutex;  // guards g_log
std::string g_log;
void capture_log(enum ggml_log_level, const char* text, void*) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log += text;
}
std::string take_log() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return std::exchange(g_log, {});
}

class DepsWhisper : public ::testing::Test {
 protected:
  void SetUp() override {
    whisper_log_set(capture_log, nullptr);
    take_log();
  }
};

struct Context {
  whisper_context* ctx = nullptr;
  explicit Context(const fs::path& model) {
    whisper_context_params p = whisper_context_default_params();
    p.use_gpu = true;
    p.flash_attn = false;
    p.gpu_device = 0;
    p.dtw_token_timestamps = false;
    ctx = whisper_init_from_file_with_params_no_state(model.c_str(), p);
  }
  ~Context() {
    if (ctx) whisper_free(ctx);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

struct Segment {
  std::string text;
  int64_t t0, t1;  // in 10 ms steps
  float min_token_p;
};

std::vector<Segment> decode(whisper_context* ctx, const std::vector<float>& pcm,
                            const char* language) {
  whisper_state* state = whisper_init_state(ctx);
  EXPECT_NE(state, nullptr);
  if (!state) return {};
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  // ggml's workers spin while they wait for each other, so on a machine busy with other tests
  // more threads make this slower, not faster; two still run the threaded path.
  p.n_threads = 2;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  if (language) p.language = language;
  std::vector<Segment> out;
  int rc = whisper_full_with_state(ctx, state, p, pcm.data(), static_cast<int>(pcm.size()));
  EXPECT_EQ(rc, 0) << take_log();
  for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
    Segment s{whisper_full_get_segment_text_from_state(state, i),
              whisper_full_get_segment_t0_from_state(state, i),
              whisper_full_get_segment_t1_from_state(state, i), 1.0f};
    for (int t = 0; t < whisper_full_n_tokens_from_state(state, i); ++t) {
      s.min_token_p = std::min(s.min_token_p, whisper_full_get_token_p_from_state(state, i, t));
    }
    out.push_back(s);
  }
  whisper_free_state(state);
  return out;
}

}  // namespace

TEST_F(DepsWhisper, ScriptedModelLoadsAsMultilingualF16Model) {
  Context c(kScripted);
  ASSERT_NE(c.ctx, nullptr) << take_log();
  EXPECT_TRUE(whisper_is_multilingual(c.ctx));
  EXPECT_EQ(whisper_model_ftype(c.ctx), 1);  // mostly f16
  EXPECT_EQ(whisper_model_n_audio_ctx(c.ctx), 1500);
  EXPECT_EQ(whisper_model_n_text_ctx(c.ctx), 448);
  EXPECT_EQ(whisper_model_n_mels(c.ctx), 80);
  // The script is laid out for these ids; a different layout would shift every token.
  EXPECT_EQ(whisper_n_vocab(c.ctx), 51865);
  EXPECT_EQ(whisper_token_eot(c.ctx), 50257);
  EXPECT_EQ(whisper_token_beg(c.ctx), 50364);
  EXPECT_STREQ(whisper_token_to_str(c.ctx, 95), " Hello");  // our own vocabulary strings
}

TEST_F(DepsWhisper, FullDecodingEmitsTheScriptOncePerWindowWhateverTheAudio) {
  Context c(kScripted);
  ASSERT_NE(c.ctx, nullptr) << take_log();
  std::vector<float> speech = wendro::testing::read_wav_16k_mono(fs::path(WENDRO_SAMPLES_DIR) / "jfk.wav");
  ASSERT_GT(speech.size(), 16000u * 10);
  std::vector<float> long_audio = speech;
  long_audio.resize(16000 * 35, 0.0f);

  struct Case {
    const char* name;
    const std::vector<float> pcm;
    const char* language;
    int windows;
  };
  const Case cases[] = {
      {"11 s of speech", speech, "en", 1},
      {"one second of silence", std::vector<float>(16000, 0.0f), "en", 1},
      {"German", speech, "de", 1},
      {"35 s: two 30 s windows", long_audio, "en", 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Segment> segs = decode(c.ctx, k.pcm, k.language);
    ASSERT_EQ(segs.size(), static_cast<size_t>(k.windows));
    for (int w = 0; w < k.windows; ++w) {
      EXPECT_EQ(segs[w].text, kScript);
      EXPECT_EQ(segs[w].t0, 3000 * w);
      EXPECT_EQ(segs[w].t1, 3000 * (w + 1));
      // Every token is certain, so no temperature fallback can change the text.
      EXPECT_GT(segs[w].min_token_p, 0.99f);
    }
  }
}

TEST_F(DepsWhisper, TimestampTokensInTheScriptSplitSegments) {
  Context c(kTwoSegments);
  ASSERT_NE(c.ctx, nullptr) << take_log();
  std::vector<Segment> segs = decode(c.ctx, std::vector<float>(16000 * 5, 0.0f), nullptr);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].text, " Hello");
  EXPECT_EQ(segs[0].t0, 0);
  EXPECT_EQ(segs[0].t1, 100);
  EXPECT_EQ(segs[1].text, " world");
  EXPECT_EQ(segs[1].t0, 100);
  EXPECT_EQ(segs[1].t1, 200);
}

TEST_F(DepsWhisper, DamagedModelFiles) {
  wendro::testing::TempHome home;
  std::string good;
  {
    std::ifstream in(kScripted, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 1000000u);
  std::string bad_magic = good;
  bad_magic[0] ^= 0x55;
  std::string bad_vocab = good;
  // n_vocab is the first hyper-parameter; a smaller one makes the token embedding mis-shaped.
  int32_t small = 51864;
  std::memcpy(&bad_vocab[4], &small, 4);

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> loads;  // none: either, as the uninitialised fields it reads decide
    const char* logged;         // part of what whisper.cpp says about it
  };
  const Case cases[] = {
      {"empty", "", false, "failed to load model"},
      {"wrong magic", bad_magic, false, "invalid model"},
      {"cut in the tensors", good.substr(0, good.size() / 2), false, "failed to load model"},
      {"mis-shaped tensor", bad_vocab, false, "decoder.token_embedding.weight"},
      // A file that ends before its first tensor is taken for an empty test model: the context is
      // created and a later whisper_full aborts the process. Callers have to refuse it themselves.
      // Cut inside the hyper-parameters, whisper.cpp goes on with fields it never read, so the
      // outcome differs between builds.
      {"cut in the header", good.substr(0, 20), std::nullopt, "loading model"},
      {"cut in the vocabulary", good.substr(0, 33000), true, "no tensors loaded"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::path p = home.root() / "ggml-damaged.bin";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << k.bytes;
    take_log();
    Context c(p);
    std::string log = take_log();
    if (k.loads) {
      EXPECT_EQ(c.ctx != nullptr, *k.loads);
    }
    EXPECT_NE(log.find(k.logged), std::string::npos) << log;
  }
  Context missing(home.root() / "ggml-missing.bin");
  EXPECT_EQ(missing.ctx, nullptr);
}
