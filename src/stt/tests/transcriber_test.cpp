// The transcriber manager on fixture models: the Whisper fixtures of tools/make_whisper_fixture.py
// (they emit a scripted text whatever the audio) and the Parakeet fixtures of
// tools/gen_parakeet_fixtures.py (TDT: one second reads "the cat sat on the mat"; streaming: a
// scripted sequence of pieces while the audio has sound), installed into the model folders of a
// temporary data directory.
#include "src/stt/transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "corvane/corvane.h"
#include "src/models/models.h"
#include "src/tests/app_fixture.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;
using Engine = TranscriberManager::Engine;

const fs::path kFixtures = WENDRO_FIXTURES_DIR;
const fs::path kWhisperScripted = kFixtures / "whisper" / "ggml-scripted.bin";
const fs::path kWhisperTwoSegments = kFixtures / "whisper" / "ggml-two-segments.bin";
const fs::path kParakeet = kFixtures / "parakeet";

constexpr const char* kTdt = "parakeet-tdt-0.6b-v3";
constexpr const char* kEou = "parakeet-eou-120m";
constexpr const char* kWhisperTiny = "whisper-tiny";
constexpr const char* kWhisperSmall = "whisper-small";

const std::vector<float> kSecondOfSilence(16000, 0.0f);

std::vector<float> sine(size_t n, double hz = 440, double amplitude = 0.3) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(i) / 16000.0));
  return x;
}

fs::path dir_of(const std::string& id) { return models::model_dir(id).value(); }

void copy_dir(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class Transcriber : public ::testing::Test {
 protected:
  void SetUp() override {
    // ggml's workers spin while they wait: on a machine busy with other tests, few are quicker.
    ::setenv("WENDRO_MAX_THREADS", "2", 0);
    ASSERT_TRUE(app_.app().manage(std::make_unique<AppState>()));
    set_settings([](Settings& s) { s.idle_unload_secs = 0; });
  }

  void set_settings(const std::function<void(Settings&)>& change) {
    ASSERT_TRUE(app_.state().settings.update(change).ok());
  }

  void install_whisper(const std::string& id, const fs::path& fixture) {
    const std::string file = model_catalog::find_model(id)->files.front();
    fs::create_directories(dir_of(id));
    fs::copy_file(fixture, dir_of(id) / file, fs::copy_options::overwrite_existing);
  }
  void install_tdt(const fs::path& fixture = kParakeet / "tdt") { copy_dir(fixture, dir_of(kTdt)); }
  void install_eou(bool nested = true, const fs::path& fixture = kParakeet / "eou") {
    copy_dir(fixture, nested ? dir_of(kEou) / "realtime_eou_120m-v1-onnx" : dir_of(kEou));
  }

  Result<std::string> transcribe(const std::string& id,
                                 const std::vector<float>& samples = kSecondOfSilence) {
    return manager_.transcribe(app_.app(), id, samples, 16000);
  }

  std::string log_text() {
    log::flush();
    return read_file(log::file_path());
  }

  testing::TestApp app_;
  TranscriberManager manager_;
};

TEST(FixCombiningSpaces, DropsOnlyTheSpaceRightBeforeAnIndicSign) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u0915 \u093F", "\u0915\u093F"},                // Devanagari vowel sign
      {"a  \u093E", "a \u093E"},                        // only the last of two spaces goes
      {"a \u0950", "a \u0950"},                         // OM lies between the ranges
      {"\u0915\u00A0\u093F", "\u0915\u00A0\u093F"},     // only U+0020 is tested
      {"\u0915\t\u093F", "\u0915\t\u093F"},
      {" \u0900 \u0903 \u093A", "\u0900\u0903\u093A"},  // range ends
      {"x \u0958 \u0B4E", "x \u0958 \u0B4E"},           // just past the ranges
      {"\u0995 \u09BC \u0A3C \u0ABC \u0B3C \u0B4D", "\u0995\u09BC\u0A3C\u0ABC\u0B3C\u0B4D"},
      {"\u0A81 \u0A83 \u0B01", "\u0A81\u0A83\u0B01"},
      {"hello world ", "hello world "},
      {"a \xE0\xA4", "a \xE0\xA4"},                     // a cut sequence is copied as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_combining_spaces(c.in), c.out) << c.in;
}

TEST(InferenceThreads, EnvironmentOnlyLowersTheCap) {
  const unsigned available = available_parallelism();
  const int base = available == 0 ? 4 : static_cast<int>(std::min(available, 8u));
  const char* saved = std::getenv("WENDRO_MAX_THREADS");
  const std::string saved_value = saved ? saved : "";
  const struct {
    const char* value;  // nullptr: unset
    int expected;
  } cases[] = {
      {nullptr, base}, {"1", 1}, {"2", std::min(base, 2)}, {"64", base},
      {"0", base},     {"-3", base}, {"two", base}, {"3x", base}, {"", base},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("WENDRO_MAX_THREADS", c.value, 1);
    } else {
      ::unsetenv("WENDRO_MAX_THREADS");
    }
    EXPECT_EQ(model_thread_count(), c.expected) << (c.value ? c.value : "(unset)");
  }
  if (saved) {
    ::setenv("WENDRO_MAX_THREADS", saved_value.c_str(), 1);
  } else {
    ::unsetenv("WENDRO_MAX_THREADS");
  }
}

TEST_F(Transcriber, RefusedAtOnceWithoutIdleBookkeeping) {
  set_settings([](Settings& s) { s.idle_unload_secs = 60; });
  const struct {
    const char* id;
    const char* error;
  } cases[] = {
      {"Parakeet-tdt-0.6b-v3", "Unknown model family for: Parakeet-tdt-0.6b-v3"},
      {"kokoro-v1-0-q8f16", "Unknown model family for: kokoro-v1-0-q8f16"},
      {"llm-qwen3-4b", "Unknown model family for: llm-qwen3-4b"},
      {"", "Unknown model family for: "},
      {kEou, "EOU model uses streaming \u2014 use transcribe_chunk() instead"},
      {"parakeet-tdt-eou", "EOU model uses streaming \u2014 use transcribe_chunk() instead"},
  };
  for (const auto& c : cases) {
    auto r = transcribe(c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(manager_.last_used_secs(), 0u);
  EXPECT_EQ(manager_.unload_scheduled_at(), 0u);
}

TEST_F(Transcriber, MissingModelFilesAreReportedWithTheirFolder) {
  fs::create_directories(dir_of(kWhisperSmall));
  write_file(dir_of(kWhisperSmall) / "ggml-small.bin.downloading", "partial");
  write_file(dir_of(kWhisperSmall) / "readme.txt", "not a model");

  const std::string tdt_dir = dir_of(kTdt).string();
  const std::string small_dir = dir_of(kWhisperSmall).string();
  const struct {
    const char* id;
    std::string error;
  } cases[] = {
      {kTdt, "Model files not found at " + tdt_dir + ". Please download the model first."},
      {kWhisperTiny, "Cannot read model dir: No such file or directory (os error 2)"},
      // A download in progress is no model.
      {kWhisperSmall,
       "No GGML model file found in " + small_dir + ". Please download the model first."},
      // "whisper" alone takes the Whisper road; it names no catalog model, so no folder.
      {"whisper", "Unknown model: whisper"},
  };
  for (const auto& c : cases) {
    auto r = transcribe(c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }

  EXPECT_EQ(manager_.transcribe_chunk(sine(2560)).error(),
            "ParakeetEOU model not loaded \u2014 call load_eou() first");
  EXPECT_EQ(manager_.prepare_eou_for_recording().error(), "EOU model not loaded");
  const std::string eou_error =
      "EOU model files not found at " + dir_of(kEou).string() + ". Please download the model first.";
  EXPECT_EQ(manager_.load_eou(app_.app(), kEou).error(), eou_error);
  EXPECT_EQ(manager_.preload(app_.app(), kEou).error(), eou_error);
  // Preloading a missing offline model is no failure: the start-up just has nothing to load.
  EXPECT_TRUE(manager_.preload(app_.app(), kTdt).ok());
  EXPECT_TRUE(manager_.loaded_engines().empty());
  EXPECT_EQ(manager_.loaded_model_id(), std::nullopt);
}

TEST_F(Transcriber, WhisperFixtureTextsAreJoinedAndTrimmed) {
  install_whisper(kWhisperTiny, kWhisperScripted);
  auto r = transcribe(kWhisperTiny);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Hello from the Whisper fixture.");
  EXPECT_EQ(manager_.loaded_model_id(), kWhisperTiny);
  EXPECT_EQ(manager_.loaded_engines(), std::vector<Engine>{Engine::Whisper});
  EXPECT_TRUE(fast_exit_armed());
  // A press released at once gives no audio, or a few samples: no text, and no fault inside
  // whisper.cpp (zero samples after a real decoding are not handed to it).
  for (size_t n : {0, 100}) EXPECT_EQ(transcribe(kWhisperTiny, std::vector<float>(n)).value(), "");

  // Loaded once: the context is reused while the id stays, even when the file has gone.
  fs::remove_all(dir_of(kWhisperTiny));
  fs::create_directories(dir_of(kWhisperTiny));
  write_file(dir_of(kWhisperTiny) / "ggml-tiny.bin", "");
  set_settings([](Settings& s) { s.language = "de"; });
  r = transcribe(kWhisperTiny, sine(16000 * 3));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Hello from the Whisper fixture.");

  // Another Whisper model replaces it; two segments " Hello" and " world" keep their inner space.
  install_whisper(kWhisperSmall, kWhisperTwoSegments);
  set_settings([](Settings& s) { s.language = "auto"; });
  r = transcribe(kWhisperSmall, std::vector<float>(16000 * 5, 0.0f));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Hello world");
  EXPECT_EQ(manager_.loaded_model_id(), kWhisperSmall);
  EXPECT_EQ(manager_.loaded_engines(), std::vector<Engine>{Engine::Whisper});

  const std::string log = log_text();
  EXPECT_NE(log.find("[wendro_lib::transcriber][INFO] Transcribing 48000 samples with Whisper "
                     "(language: de)..."),
            std::string::npos);
  EXPECT_NE(log.find("Whisper transcription result: Hello world"), std::string::npos);
}

TEST_F(Transcriber, IncompleteWhisperFilesAreRefusedBeforeWhisperSeesThem) {
  const std::string good = read_file(kWhisperScripted);
  ASSERT_GT(good.size(), 100000u);
  install_tdt();
  ASSERT_TRUE(transcribe(kTdt).ok());

  // Magic, 11 hyper-parameters, then 80 x 201 mel filter values after their two sizes.
  const size_t kMelFiltersEnd = 4 + 11 * 4 + 2 * 4 + 80 * 201 * 4;
  std::string bad_magic = good;
  bad_magic[0] ^= 0x55;
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"empty", "", "the model file is incomplete (it ends in its header)"},
      {"cut in the header", good.substr(0, 20), "the model file is incomplete (it ends in its header)"},
      {"cut in the mel filters", good.substr(0, 33000),
       "the model file is incomplete (it ends in its mel filters)"},
      {"cut in the vocabulary", good.substr(0, kMelFiltersEnd + 50),
       "the model file is incomplete (it ends in its vocabulary)"},
      {"cut in the weights", good.substr(0, good.size() - 10),
       "the model file is incomplete (it ends in its weights)"},
      {"wrong magic", bad_magic, "not a ggml Whisper model file"},
  };
  // The cut that ends right after the vocabulary: the fixture's tensors begin with the encoder's
  // positional embedding, so find where its name starts and step back over its header.
  const size_t name_at = good.find("encoder.positional_embedding");
  ASSERT_NE(name_at, std::string::npos);
  const size_t header_at = name_at - 5 * 4;  // n_dims, name length, type, two dimensions
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_of(kWhisperTiny) / "ggml-tiny.bin", c.bytes);
    auto r = transcribe(kWhisperTiny);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Failed to load Whisper model: ") + c.cause);
  }
  write_file(dir_of(kWhisperTiny) / "ggml-tiny.bin", good.substr(0, header_at));
  EXPECT_EQ(transcribe(kWhisperTiny).error(),
            "Failed to load Whisper model: the model file holds no weights");
  fs::remove(dir_of(kWhisperTiny) / "ggml-tiny.bin");
  fs::create_directories(dir_of(kWhisperTiny) / "ggml-tiny.bin");
  EXPECT_EQ(transcribe(kWhisperTiny).error(),
            "Failed to load Whisper model: " + (dir_of(kWhisperTiny) / "ggml-tiny.bin").string() +
                " is a directory, not a file");

  // A failed load changes nothing.
  EXPECT_EQ(manager_.loaded_model_id(), kTdt);
  EXPECT_EQ(manager_.loaded_engines(), std::vector<Engine>{Engine::Tdt});
  EXPECT_EQ(transcribe(kTdt).value(), "the cat sat on the mat");
}

// whisper.cpp sizes everything from the eleven header integers before it reads a tensor: a value of
// 0, -1 or 2^31-1 in any of them ended the process (an assertion, a division by zero) on every
// start while the file was the active model. Each is refused as a failed load.
TEST_F(Transcriber, DamagedWhisperHeadersFailTheLoadInsteadOfEndingTheProcess) {
  const std::string good = read_file(kWhisperScripted);
  ASSERT_GT(good.size(), 100000u);
  const char* const names[] = {"n_vocab",      "n_audio_ctx",  "n_audio_state", "n_audio_head",
                               "n_audio_layer", "n_text_ctx",  "n_text_state",  "n_text_head",
                               "n_text_layer", "n_mels",       "ftype"};
  const std::int32_t values[] = {0, -1, std::numeric_limits<std::int32_t>::max()};
  const auto with_int = [&](size_t offset, std::int32_t v) {
    std::string bytes = good;
    std::memcpy(bytes.data() + offset, &v, 4);
    return bytes;
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    for (std::int32_t v : values) {
      SCOPED_TRACE(fmt::format("{} = {}", names[i], v));
      write_file(dir_of(kWhisperTiny) / "ggml-tiny.bin", with_int(4 + 4 * i, v));
      auto r = transcribe(kWhisperTiny);
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error(), ::testing::StartsWith("Failed to load Whisper model: "));
      EXPECT_EQ(manager_.loaded_model_id(), std::nullopt);
    }
  }

  // Values in range that still disagree with the tensors, and damage past the header.
  std::int32_t width = 0;
  std::memcpy(&width, good.data() + 4 + 4 * 2, 4);
  const size_t pos_name = good.find("encoder.positional_embedding");
  ASSERT_NE(pos_name, std::string::npos);
  std::string renamed = good;
  renamed[pos_name] = 'x';
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"three heads in 64", with_int(4 + 4 * 3, 3),
       "the model file's header is damaged (n_audio_head 3 does not divide n_audio_state 64)"},
      {"one audio position", with_int(4 + 4 * 1, 1),
       "the model file's tensor encoder.positional_embedding is [64, 1500] where its header "
       "makes it [64, 1]"},
      {"two decoder layers", with_int(4 + 4 * 8, 2),
       "the model file is incomplete (it ends in its weights)"},
      {"a wider model", with_int(4 + 4 * 2, 128),
       "the model file's header is damaged (n_audio_state 128 differs from n_text_state 64)"},
      {"mel filters of another size", with_int(4 + 4 * 11, 40),
       "the model file's mel filters are 40 x 201, not 80 x 201"},
      {"an unknown tensor", renamed,
       "the model file holds a tensor its header has no place for (xncoder.positional_embedding)"},
      {"an unknown tensor type", with_int(pos_name - 4 * 3, 99),
       "the model file's tensor encoder.positional_embedding has an unknown type (99)"},
      {"a quantisation version from the future", with_int(4 + 4 * 10, 3001),
       "the model file's header is damaged (ftype is 3001)"},
  };
  ASSERT_EQ(width, 64);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_of(kWhisperTiny) / "ggml-tiny.bin", c.bytes);
    EXPECT_EQ(transcribe(kWhisperTiny).error(),
              std::string("Failed to load Whisper model: ") + c.cause);
  }

  write_file(dir_of(kWhisperTiny) / "ggml-tiny.bin", good);
  EXPECT_EQ(transcribe(kWhisperTiny).value(), "Hello from the Whisper fixture.");
}

TEST_F(Transcriber, ParakeetTdtFixtureAndItsErrors) {
  install_tdt();
  auto r = transcribe(kTdt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "the cat sat on the mat");
  EXPECT_EQ(manager_.loaded_model_id(), kTdt);
  EXPECT_EQ(manager_.loaded_engines(), std::vector<Engine>{Engine::Tdt});
  const std::string log = log_text();
  EXPECT_NE(log.find("Loading Parakeet model from: " + dir_of(kTdt).string()), std::string::npos);
  EXPECT_NE(log.find("Transcribing 16000 samples..."), std::string::npos);
  EXPECT_NE(log.find("Transcription result: the cat sat on the mat"), std::string::npos);

  // A model whose encoder output is mis-shaped loads, then fails to transcribe.
  TranscriberManager broken;
  fs::remove_all(dir_of(kTdt));
  install_tdt(kParakeet / "tdt-encoder-rank2");
  r = broken.transcribe(app_.app(), kTdt, kSecondOfSilence, 16000);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Transcription failed: Model error: ")) << r.error();

  // Without vocab.txt the load fails and nothing is loaded.
  fs::remove(dir_of(kTdt) / "vocab.txt");
  TranscriberManager unloadable;
  r = unloadable.transcribe(app_.app(), kTdt, kSecondOfSilence, 16000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to load Parakeet model: Config error: vocab.txt not found in " +
                           dir_of(kTdt).string());
  EXPECT_TRUE(unloadable.loaded_engines().empty());
  EXPECT_EQ(unloadable.loaded_model_id(), std::nullopt);
}

TEST_F(Transcriber, StreamingChunksAfterThePrewarm) {
  set_settings([](Settings& s) { s.idle_unload_secs = 60; });
  for (bool nested : {true, false}) {
    SCOPED_TRACE(nested ? "model in realtime_eou_120m-v1-onnx" : "model in the folder itself");
    fs::remove_all(dir_of(kEou));
    install_eou(nested);
    TranscriberManager manager;
    ASSERT_TRUE(manager.preload(app_.app(), kEou).ok());
    EXPECT_EQ(manager.loaded_model_id(), kEou);
    EXPECT_EQ(manager.loaded_engines(), std::vector<Engine>{Engine::Eou});
    // The silence already filled the ring and ran the encoder twice, so the first sound meets the
    // fixture's third step at once; without the prewarm this chunk would give "".
    auto piece = manager.transcribe_chunk(sine(4800));
    ASSERT_TRUE(piece.ok()) << piece.error();
    EXPECT_EQ(*piece, "\u2581hello\u2581world\u2581this\u2581is\u2581a");

    // The live loop's 2560-sample chunks give what the engine gives on its own, unchanged.
    auto reference = corvane::ParakeetEOU::from_pretrained(
        nested ? dir_of(kEou) / "realtime_eou_120m-v1-onnx" : dir_of(kEou));
    ASSERT_TRUE(reference.ok());
    for (int i = 0; i < 8; ++i) (void)reference->transcribe(std::vector<float>(2560, 0.0f), false);
    (void)reference->transcribe(sine(4800), false);
    std::string joined;
    for (int i = 0; i < 6; ++i) {
      const auto chunk = sine(2560, 300 + 50 * i);
      auto got = manager.transcribe_chunk(chunk);
      auto want = reference->transcribe(chunk, false);
      ASSERT_TRUE(got.ok() && want.ok());
      EXPECT_EQ(*got, *want) << i;
      joined += *got;
    }
    EXPECT_FALSE(joined.empty());
    // Streaming counts as use but never schedules an unload.
    EXPECT_GT(manager.last_used_secs(), 0u);
    EXPECT_EQ(manager.unload_scheduled_at(), 0u);
    // A second load of the same model keeps the engine (and its ring).
    ASSERT_TRUE(manager.load_eou(app_.app(), kEou).ok());
    EXPECT_EQ(manager.transcribe_chunk(sine(2560)).value(),
              reference->transcribe(sine(2560), false).value());
  }

  const std::string log = log_text();
  EXPECT_NE(log.find("EOU model pre-warmed with silence (ring buffer ready)"), std::string::npos);
  EXPECT_NE(log.find("Loading ParakeetEOU model from: " +
                     (dir_of(kEou) / "realtime_eou_120m-v1-onnx").string()),
            std::string::npos);
}

TEST_F(Transcriber, StreamingErrors) {
  // Tokenizer but no networks: found by its encoder only, so the engine reports the rest.
  fs::create_directories(dir_of(kEou));
  fs::copy_file(kParakeet / "eou" / "encoder.onnx", dir_of(kEou) / "encoder.onnx");
  auto loaded = manager_.load_eou(app_.app(), kEou);
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().starts_with("Failed to load ParakeetEOU model: Config error: "))
      << loaded.error();
  EXPECT_TRUE(manager_.loaded_engines().empty());

  fs::remove_all(dir_of(kEou));
  install_eou(true, kParakeet / "eou-logits-rank3");
  ASSERT_TRUE(manager_.preload(app_.app(), kEou).ok());  // the prewarm ignores errors
  auto piece = manager_.transcribe_chunk(sine(2560));
  ASSERT_FALSE(piece.ok());
  EXPECT_TRUE(piece.error().starts_with("EOU transcription failed: Model error: ")) << piece.error();
}

TEST_F(Transcriber, LoadingOneEngineDropsTheOthers) {
  install_tdt();
  install_eou();
  install_whisper(kWhisperTiny, kWhisperScripted);
  const auto expect_only = [&](const char* id, Engine engine) {
    EXPECT_EQ(manager_.loaded_model_id(), id);
    EXPECT_EQ(manager_.loaded_engines(), std::vector<Engine>{engine});
  };

  ASSERT_TRUE(manager_.load_eou(app_.app(), kEou).ok());
  expect_only(kEou, Engine::Eou);
  ASSERT_EQ(transcribe(kTdt).value(), "the cat sat on the mat");
  expect_only(kTdt, Engine::Tdt);
  EXPECT_EQ(manager_.transcribe_chunk(sine(2560)).error(),
            "ParakeetEOU model not loaded \u2014 call load_eou() first");
  ASSERT_EQ(transcribe(kWhisperTiny).value(), "Hello from the Whisper fixture.");
  expect_only(kWhisperTiny, Engine::Whisper);
  ASSERT_TRUE(manager_.load_eou(app_.app(), kEou).ok());
  expect_only(kEou, Engine::Eou);
  // A fresh engine: its ring is empty again, so one chunk only starts filling it.
  EXPECT_EQ(manager_.transcribe_chunk(sine(15000)).value(), "");
  ASSERT_EQ(transcribe(kWhisperTiny).value(), "Hello from the Whisper fixture.");
  expect_only(kWhisperTiny, Engine::Whisper);
  ASSERT_EQ(transcribe(kTdt).value(), "the cat sat on the mat");
  expect_only(kTdt, Engine::Tdt);
}

TEST_F(Transcriber, IdleUnloadAfterTheIdleTime) {
  install_tdt();
  // idleUnloadSecs 0: never unloaded, and no use is recorded.
  ASSERT_TRUE(transcribe(kTdt).ok());
  EXPECT_EQ(manager_.last_used_secs(), 0u);
  EXPECT_EQ(manager_.unload_scheduled_at(), 0u);

  set_settings([](Settings& s) { s.idle_unload_secs = 1; });
  ASSERT_TRUE(transcribe(kTdt).ok());
  const std::uint64_t scheduled = manager_.unload_scheduled_at();
  EXPECT_GT(scheduled, 0u);
  EXPECT_GE(manager_.last_used_secs(), scheduled);
  // Within idle + 5 seconds no second thread is started (the mark stays where it was); a failed
  // transcription counts as use too.
  fs::remove(dir_of(kTdt) / "encoder-model.onnx");
  EXPECT_FALSE(transcribe(kTdt).ok());
  EXPECT_EQ(manager_.unload_scheduled_at(), scheduled);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (manager_.unload_scheduled_at() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(manager_.unload_scheduled_at(), 0u);
  EXPECT_EQ(manager_.loaded_model_id(), std::nullopt);
  EXPECT_TRUE(manager_.loaded_engines().empty());
  const std::string log = log_text();
  const size_t at = log.find("Unloading model after ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find("s idle to free memory", at), std::string::npos);

  // Once the mark is reset, the next use starts a new thread, and the model loads again.
  install_tdt();
  ASSERT_EQ(transcribe(kTdt).value(), "the cat sat on the mat");
  EXPECT_GT(manager_.unload_scheduled_at(), 0u);
  EXPECT_EQ(manager_.loaded_model_id(), kTdt);
}

// Two recordings finishing together with a model not yet loaded: one load, both transcribed.
TEST_F(Transcriber, ConcurrentFirstCallsLoadTheModelOnce) {
  install_tdt();
  install_whisper(kWhisperTiny, kWhisperScripted);
  for (const char* id : {kTdt, kWhisperTiny}) {
    SCOPED_TRACE(id);
    std::vector<Result<std::string>> results(2, Result<std::string>(Error{"not run"}));
    std::thread a([&] { results[0] = transcribe(id); });
    std::thread b([&] { results[1] = transcribe(id); });
    a.join();
    b.join();
    for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error();
  }
  const std::string log = log_text();
  auto count = [&](const std::string& line) {
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Loading Parakeet model from"), 1);
  EXPECT_EQ(count("Loading Whisper model from"), 1);
}

TEST_F(Transcriber, ConcurrentCallersKeepOneEngine) {
  install_tdt();
  install_eou();
  install_whisper(kWhisperTiny, kWhisperScripted);
  std::atomic<int> failures{0};
  const auto offline = [&](const char* id, const char* text) {
    for (int i = 0; i < 4; ++i) {
      auto r = transcribe(id);
      // A concurrent load may empty the slot between this call's load and its use.
      if (!r.ok() && r.error() != "Parakeet model not loaded" &&
          r.error() != "Whisper model not loaded") {
        ADD_FAILURE() << r.error();
      }
      if (r.ok() && *r != text) ++failures;
    }
  };
  const auto streaming = [&] {
    for (int i = 0; i < 4; ++i) {
      if (!manager_.load_eou(app_.app(), kEou).ok()) ++failures;
      (void)manager_.prepare_eou_for_recording();
      auto piece = manager_.transcribe_chunk(sine(2560));
      if (!piece.ok() &&
          piece.error() != "ParakeetEOU model not loaded \u2014 call load_eou() first")
        ++failures;
    }
  };
  std::thread a(offline, kTdt, "the cat sat on the mat");
  std::thread b(offline, kWhisperTiny, "Hello from the Whisper fixture.");
  std::thread c(streaming);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(manager_.loaded_engines().size(), 1u);
  ASSERT_TRUE(manager_.loaded_model_id().has_value());
}

}  // namespace
}  // namespace wendro

namespace wendro {
namespace {

// Dictations as a user makes them with idleUnloadSecs 1: an offline one (whose transcription
// schedules the idle unload), then a streaming one fed a chunk every 100 ms for two seconds, so
// the pending unload looks in while the stream runs, again and again. No other load happens
// while a stream runs, so every chunk of it must find the streaming engine. Beside them the
// start-up's preload of the other model races a streaming load, and afterwards the manager names
// exactly the engine it holds.
TEST_F(Transcriber, StreamingDictationsWhileIdleUnloadsAndModelSwitchesHappen) {
  install_tdt();
  install_eou();
  set_settings([](Settings& s) { s.idle_unload_secs = 1; });
  constexpr int kDictations = 10;
  constexpr int kChunks = 20;
  int lost_chunks = 0;
  for (int d = 0; d < kDictations; ++d) {
    SCOPED_TRACE(d);
    auto offline = transcribe(kTdt);
    ASSERT_TRUE(offline.ok()) << offline.error();
    ASSERT_TRUE(manager_.load_eou(app_.app(), kEou).ok());
    (void)manager_.prepare_eou_for_recording();
    for (int c = 0; c < kChunks; ++c) {
      auto piece = manager_.transcribe_chunk(sine(2560));
      if (!piece.ok()) {
        ++lost_chunks;
        ADD_FAILURE() << "chunk " << c << ": " << piece.error();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the live loop's pace
    }
  }
  EXPECT_EQ(lost_chunks, 0);

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const bool streaming_last = round % 2;
    std::thread preload([&] { (void)manager_.preload(app_.app(), streaming_last ? kTdt : kEou); });
    std::thread dictation([&] {
      if (streaming_last) {
        (void)manager_.load_eou(app_.app(), kEou);
      } else {
        (void)transcribe(kTdt);
      }
    });
    preload.join();
    dictation.join();
    // Whatever won, the id names the one engine that is loaded, and the next use of either model
    // works.
    const auto engines = manager_.loaded_engines();
    const auto id = manager_.loaded_model_id();
    if (id) {
      ASSERT_EQ(engines.size(), 1u) << *id;
      EXPECT_EQ(engines[0], *id == kEou ? Engine::Eou : Engine::Tdt) << *id;
    }
    auto offline = transcribe(kTdt);
    EXPECT_TRUE(offline.ok()) << offline.error();
    ASSERT_TRUE(manager_.load_eou(app_.app(), kEou).ok());
    auto piece = manager_.transcribe_chunk(sine(2560));
    EXPECT_TRUE(piece.ok()) << piece.error();
  }
}

}  // namespace
}  // namespace wendro
