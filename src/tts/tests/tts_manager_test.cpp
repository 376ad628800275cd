// The speech-output manager with the generated voice model and the fake audio output: what is
// emitted and queued, when the word highlight moves on the virtual clock, stops and overlapping
// speaks, the idle unload and the error texts.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "base/thread.h"
#include "src/tts/synthesis.h"
#include "src/tts/tests/tts_test_host.h"
#include "src/tts/tts.h"

namespace wendro::tts {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ModelDir;
using testing::TestHost;
using Samples = std::vector<std::int16_t>;
namespace fs = std::filesystem;

constexpr std::size_t kPerId = 600;  // samples per token id at speed 1 (the fixture's rule)

std::shared_ptr<TestHost> host_for(const ModelDir& dir, bool manual_clock = true) {
  auto host = std::make_shared<TestHost>();
  host->dirs["kokoro"] = dir.path();
  host->output.clock().set_manual(manual_clock);
  return host;
}

// The padded chunk length a fixture waveform was made from.
std::size_t ids_of(const platform::PlayedBuffer& b) { return b.samples.size() / kPerId; }

struct Word {
  std::size_t sentence, word;
  std::uint64_t ms;
};

// Expected word events from what was actually queued: chunk buffers, with pauses between.
std::vector<Word> expected_words(const std::vector<std::string>& sentences,
                                 const std::vector<std::size_t>& samples_per_sentence) {
  std::vector<Word> out;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    auto times = word_times_ms(sentences[i], start, samples_per_sentence[i]);
    for (std::size_t k = 0; k < times.size(); ++k) out.push_back({i, k, times[k]});
    start += samples_per_sentence[i] + kPauseSamples;
  }
  return out;
}

// Moves the virtual clock to each expected word's moment and checks that exactly that word was
// emitted then.
void step_through_words(TestHost& host, platform::PlaybackClock::time_point t0,
                        const std::vector<Word>& want) {
  for (const auto& w : want) {
    auto at = host.output.clock().advance_to_next_sleeper(60s);
    ASSERT_TRUE(at) << "no wait for word " << w.sentence << "/" << w.word;
    EXPECT_EQ(*at, t0 + std::chrono::milliseconds(w.ms) + 80ms);
  }
  ASSERT_TRUE(host.wait_for_events("tts-word", want.size()));
  auto words = host.events("tts-word");
  ASSERT_EQ(words.size(), want.size());
  for (std::size_t j = 0; j < want.size(); ++j) {
    EXPECT_EQ(words[j].payload, (nlohmann::json{{"sentenceIndex", want[j].sentence},
                                                {"wordIndex", want[j].word}}));
    EXPECT_EQ(words[j].at, t0 + std::chrono::milliseconds(want[j].ms) + 80ms) << j;
  }
  EXPECT_FALSE(host.output.clock().advance_to_next_sleeper(100ms)) << "a word too many";
}

void play_out(TestHost& host, const TtsManager& tts) {
  host.output.clock().advance(std::chrono::seconds(600));
  EXPECT_TRUE(eventually([&] { return !tts.is_speaking(); }));
}

// Speaks on a thread of its own while the clock moves on to every wait (a word's moment, room in
// the output), so that speech longer than what the manager keeps ahead plays through.
Status speak_playing(const std::shared_ptr<TestHost>& host, const TtsManager& tts,
                     const std::string& text) {
  Status result = err("not returned");
  std::atomic<bool> done{false};
  std::thread speaker([&] {
    result = tts.speak(host, "kokoro", text, "af_heart", 1.0f, "en");
    done = true;
  });
  while (!done.load()) host->output.clock().advance_to_next_sleeper(20ms);
  speaker.join();
  return result;
}

TEST(TtsSpeak, EventsBuffersAndWordTimesOnTheVirtualClock) {
  ModelDir dir("events");
  auto host = host_for(dir);
  const auto t0 = host->output.clock().now();
  TtsManager tts;
  const std::string text = "Hello big world.  The second sentence follows here.";
  ASSERT_TRUE(tts.speak(host, "kokoro", text, "af_heart", 1.0f, "en"));
  EXPECT_TRUE(tts.is_speaking());
  EXPECT_EQ(host->names(), (std::vector<std::string>{"tts-text", "tts-started"}));
  const std::vector<std::string> sentences{"Hello big world.", "The second sentence follows here."};
  EXPECT_EQ(host->events()[0].payload,
            (nlohmann::json{{"text", text}, {"sentences", sentences}}));

  // Sentence, pause, sentence; no pause after the last.
  auto b = host->output.buffers();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1].samples, Samples(kPauseSamples, 0));
  for (std::size_t i : {0u, 2u}) {
    ASSERT_EQ(b[i].samples.size() % kPerId, 0u);
    const std::size_t n = ids_of(b[i]);
    EXPECT_GE(n, 3u);
    EXPECT_EQ(b[i].sample_rate, 24000u);
    EXPECT_EQ(b[i].samples[0], to_i16(static_cast<float>(n) / 1024.0f)) << "style row n";
    EXPECT_EQ(b[i].samples[1], to_i16(1.0f / 64.0f)) << "the voice af_heart";
    EXPECT_EQ(b[i].samples[2], to_i16(1.0f / 8.0f)) << "speed 1";
    EXPECT_EQ(b[i].samples[3], to_i16(static_cast<float>(n) / 1000.0f));
    EXPECT_EQ(b[i].samples.back(), to_i16(0.125f));
  }
  EXPECT_EQ(b[2].starts_at, b[1].ends_at);

  step_through_words(*host, t0, expected_words(sentences, {b[0].samples.size(), b[2].samples.size()}));
  EXPECT_TRUE(tts.is_speaking());
  play_out(*host, tts);
  EXPECT_EQ(host->output.streams_open(), 1) << "the idle stream stays until the next speak";
  EXPECT_EQ(tts.loaded_model_id(), "kokoro");
}

TEST(TtsSpeak, StopInTheMiddleQueuesNothingMore) {
  ModelDir dir("stop");
  auto host = host_for(dir);
  TtsManager tts;
  host->on_emit = [&](const std::string& e) {
    if (e == "tts-started") tts.stop();
  };
  ASSERT_TRUE(tts.speak(host, "kokoro", "One two three. Four five six. Seven eight nine. Ten.",
                        "af_heart", 1.0f, "en"));
  EXPECT_FALSE(tts.is_speaking());
  auto b = host->output.buffers();
  ASSERT_EQ(b.size(), 1u) << "no pause and no further sentence after the stop";
  EXPECT_TRUE(b[0].stopped_at);
  EXPECT_EQ(host->output.streams_open(), 0) << "stop closes the output";
  EXPECT_FALSE(host->output.clock().advance_to_next_sleeper(200ms));
  EXPECT_TRUE(host->events("tts-word").empty());
  tts.stop();  // twice is harmless
  EXPECT_FALSE(tts.is_speaking());
}

TEST(TtsSpeak, ASecondSpeakEndsTheFirstAndOwnsThePlayback) {
  ModelDir dir("second");
  auto host = host_for(dir);
  const auto t0 = host->output.clock().now();
  TtsManager tts;
  const std::vector<std::string> second{"One two.", "Three four five six."};
  Status second_result = err("not run");
  bool started = false;
  host->on_emit = [&](const std::string& e) {
    if (e != "tts-started" || started) return;
    started = true;  // the first speak has queued its first chunk; a second one comes in
    second_result = tts.speak(host, "kokoro", "One two. Three four five six.", "am_adam", 1.0f, "en");
  };
  ASSERT_TRUE(tts.speak(host, "kokoro", "Alpha beta gamma delta. Epsilon zeta. Eta theta iota.",
                        "af_heart", 1.0f, "en"));
  ASSERT_TRUE(second_result) << second_result.error();
  EXPECT_TRUE(tts.is_speaking());
  EXPECT_EQ(tts.loads(), 1u);

  auto b = host->output.buffers();
  ASSERT_EQ(b.size(), 4u) << "the first speak's chunk, then the second's sentence, pause, sentence";
  EXPECT_EQ(b[0].stream, 1);
  EXPECT_TRUE(b[0].stopped_at);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(b[i].stream, 2);
    EXPECT_FALSE(b[i].stopped_at);
  }
  EXPECT_EQ(b[1].samples[1], to_i16(3.0f / 64.0f)) << "the voice am_adam";
  EXPECT_EQ(host->output.streams_open(), 1);
  EXPECT_EQ(host->events("tts-started").size(), 2u);

  // Only the second speak's words move the highlight.
  step_through_words(*host, t0, expected_words(second, {b[1].samples.size(), b[3].samples.size()}));
  play_out(*host, tts);
}

// The first speak's word timer is already asleep until its next word when a second speak begins;
// when it wakes, the playback is the second speak's and the old word must not be shown in it.
TEST(TtsSpeak, AWordTimerAlreadyWaitingEmitsNothingIntoALaterSpeak) {
  ModelDir dir("waiting");
  auto host = host_for(dir);
  TtsManager tts;
  ASSERT_TRUE(tts.speak(host, "kokoro", "One two three four five six.", "af_heart", 1.0f, "en"));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(host->output.clock().advance_to_next_sleeper(60s));
  ASSERT_TRUE(host->wait_for_events("tts-word", 3));
  ASSERT_TRUE(host->output.clock().wait_for_sleepers(1, 60s)) << "the timer waits for word 3";

  ASSERT_TRUE(tts.speak(host, "kokoro", "Hi.", "am_adam", 1.0f, "en"));
  ASSERT_TRUE(host->output.clock().wait_for_sleepers(2, 60s)) << "the new timer waits for its word";
  host->output.clock().advance(600s);  // both timers wake
  ASSERT_TRUE(host->wait_for_events("tts-word", 4));
  tts.stop();
  // Once every thread of both speaks has ended, nothing more can come.
  ASSERT_TRUE(eventually([&] { return host.use_count() == 1; }));
  auto words = host->events("tts-word");
  ASSERT_EQ(words.size(), 4u) << words.back().payload;
  EXPECT_EQ(words[3].payload, (nlohmann::json{{"sentenceIndex", 0}, {"wordIndex", 0}}));
}

// Synthesis stays a few seconds ahead of playback, however long the text: with the clock
// standing still the speak fills that much and waits (a stop ends the wait, and the speak
// succeeds), and played through, minutes of speech never hold more than that.
TEST(TtsSpeak, ALongTextKeepsOnlyAFewSecondsQueued) {
  ModelDir dir("long");
  auto host = host_for(dir);
  TtsManager tts;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "The quick brown fox jumps over the lazy dog again. ";

  Status stopped = err("not returned");
  std::atomic<bool> returned{false};
  std::thread speaker([&] {
    stopped = tts.speak(host, "kokoro", text, "af_heart", 1.0f, "en");
    returned = true;
  });
  EXPECT_TRUE(host->output.clock().wait_for_sleepers(2, 60s))
      << "the word timer and the speak waiting for room";
  EXPECT_FALSE(returned.load()) << "queued everything at once";
  const std::size_t held = host->output.peak_queued_bytes();
  tts.stop();
  speaker.join();
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(tts.is_speaking());

  host->output.clear_buffers();
  ASSERT_TRUE(speak_playing(host, tts, text));
  std::size_t total = 0, longest = 0;
  for (const auto& b : host->output.buffers()) {
    if (b.stream < 0) continue;  // cleared
    total += b.sample_count * sizeof(std::int16_t);
    longest = std::max(longest, b.sample_count * sizeof(std::int16_t));
  }
  // Five seconds ahead, the buffer playing and the one just appended.
  const std::size_t bound = 5 * 24000 * sizeof(std::int16_t) + 2 * longest;
  EXPECT_LE(held, bound);
  EXPECT_LE(host->output.peak_queued_bytes(), bound);
  RecordProperty("peak_queued_bytes", std::to_string(host->output.peak_queued_bytes()));
  RecordProperty("total_bytes", std::to_string(total));
  EXPECT_GT(total, 20 * bound) << "the text is minutes long";
  play_out(*host, tts);
}

TEST(TtsSpeak, StyleRowsSpeedAndSampleConversionThroughTheModel) {
  ModelDir dir("rows");
  auto host = host_for(dir);
  TtsManager tts;

  // One long sentence (no comma, no mark) is cut into chunks of 400 ids; each chunk takes the
  // style row of its padded length.
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "banana tomato ";
  ASSERT_TRUE(speak_playing(host, tts, long_text));
  auto b = host->output.buffers();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(ids_of(b[0]), 402u);
  EXPECT_EQ(b[0].samples[0], to_i16(402.0f / 1024.0f));
  EXPECT_LE(ids_of(b.back()), 402u);
  EXPECT_EQ(b.back().samples[0], to_i16(static_cast<float>(ids_of(b.back())) / 1024.0f));

  struct Case {
    float speed;
    std::size_t per_id;
    std::int16_t speed_sample;
  };
  // A usable speed goes to the model unchanged (the fixture clips it to 0.5..4 for the length);
  // one the model cannot use (not above 0, not finite) is read at the default, 1.0.
  const std::int16_t at_one = to_i16(0.125f);
  const Case cases[] = {{2.0f, 300, to_i16(0.25f)},
                        {0.75f, 800, to_i16(0.09375f)},
                        {0.0f, 600, at_one},
                        {-1.0f, 600, at_one},
                        {std::numeric_limits<float>::infinity(), 600, at_one},
                        {std::numeric_limits<float>::quiet_NaN(), 600, at_one}};
  for (const auto& c : cases) {
    host->output.clear_buffers();
    ASSERT_TRUE(tts.speak(host, "kokoro", "Hello there", "af_heart", c.speed, "en"));
    auto got = host->output.buffers();
    ASSERT_FALSE(got.empty());
    const auto& last = got.back();
    EXPECT_EQ(last.samples.size() % c.per_id, 0u) << c.speed;
    EXPECT_EQ(last.samples[2], c.speed_sample) << c.speed;
  }

  // A one-row table serves every chunk; not-a-number, infinite and loud samples become 0, 0 and
  // full scale.
  host->output.clear_buffers();
  ASSERT_TRUE(tts.speak(host, "kokoro", "Hello there", "af_one", 1.0f, "en"));
  auto one = host->output.buffers().back();
  EXPECT_EQ(one.samples[0], 0);
  EXPECT_EQ(one.samples[1], to_i16(7.0f / 64.0f));
  host->output.clear_buffers();
  ASSERT_TRUE(tts.speak(host, "kokoro", "Hello there", "af_wild", 1.0f, "en"));
  auto wild = host->output.buffers().back();
  EXPECT_EQ(wild.samples[0], 0);
  EXPECT_EQ(wild.samples[1], 0);
  EXPECT_EQ(wild.samples.back(), 32767);
  play_out(*host, tts);
}

TEST(TtsSpeak, RealVoiceStyleTable) {
  const fs::path real = fs::path(WENDRO_KOKORO_JS_PKG) / "voices/af_heart.bin";
  ASSERT_TRUE(fs::exists(real)) << real;
  std::ifstream in(real, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t rows = bytes.size() / kStyleRowBytes;
  ASSERT_EQ(rows, 510u);
  auto value = [&](std::size_t row, std::size_t k) {
    float f;
    std::memcpy(&f, bytes.data() + row * kStyleRowBytes + 4 * k, 4);
    return f;
  };

  ModelDir dir("real");
  fs::remove(dir.path() / "voices/af_heart.bin");
  fs::create_symlink(real, dir.path() / "voices/af_heart.bin");
  auto host = host_for(dir);
  TtsManager tts;
  ASSERT_TRUE(tts.speak(host, "kokoro", "Reading with a real voice.", "af_heart", 1.0f, "en"));
  auto b = host->output.buffers();
  ASSERT_EQ(b.size(), 1u);
  const std::size_t n = ids_of(b[0]);
  EXPECT_EQ(b[0].samples[0], to_i16(value(std::min(rows - 1, n), 0)));
  EXPECT_EQ(b[0].samples[1], to_i16(value(std::min(rows - 1, n), 1)));
  EXPECT_EQ(b[0].samples.back(), to_i16(value(std::min(rows - 1, n), 2)));
  EXPECT_NE(b[0].samples[0], to_i16(value(std::min(rows - 1, n) + 1, 0)));
  play_out(*host, tts);
}

TEST(TtsSpeak, NothingToSayStillOpensTheOutputAndTheFlagFalls) {
  ModelDir dir("empty");
  auto host = host_for(dir);
  TtsManager tts;
  for (const char* text : {"", "\xF0\x9F\x98\x80 \xF0\x9F\x8E\x89"}) {
    ASSERT_TRUE(tts.speak(host, "kokoro", text, "af_heart", 1.0f, "en"));
    EXPECT_TRUE(host->output.buffers().empty());
    EXPECT_TRUE(host->events("tts-started").empty());
    EXPECT_TRUE(eventually([&] { return !tts.is_speaking(); })) << text;
  }
  EXPECT_EQ(host->output.streams_opened(), 2);
}

TEST(TtsModel, LoadsOncePerIdAndReplacesOnAnother) {
  ModelDir a("a"), b("b");
  auto host = host_for(a);
  host->dirs["kokoro-b"] = b.path();
  TtsManager tts;
  ASSERT_TRUE(tts.speak(host, "kokoro", "Hi.", "af_heart", 1.0f, "en"));
  ASSERT_TRUE(tts.speak(host, "kokoro", "Hi again.", "af_heart", 1.0f, "en"));
  EXPECT_EQ(tts.loads(), 1u);
  ASSERT_TRUE(tts.speak(host, "kokoro-b", "Hi.", "af_heart", 1.0f, "en"));
  EXPECT_EQ(tts.loads(), 2u);
  EXPECT_EQ(tts.loaded_model_id(), "kokoro-b");

  // A failed load keeps what was loaded.
  fs::remove(a.path() / "tokenizer.json");
  auto failed = tts.speak(host, "kokoro", "Hi.", "af_heart", 1.0f, "en");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to read tokenizer.json: ", 0), 0u) << failed.error();
  EXPECT_EQ(tts.loaded_model_id(), "kokoro-b");
  ASSERT_TRUE(tts.speak(host, "kokoro-b", "Hi.", "af_heart", 1.0f, "en"));
  EXPECT_EQ(tts.loads(), 2u);
  tts.stop();
}

std::size_t process_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The voice model computes with the CPUs this process may use, not every CPU of the machine:
// its session's pool holds one thread less than its thread count (the caller's thread is one).
TEST(TtsModel, ItsThreadsFollowTheCpusTheProcessMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const char* cap = std::getenv("WENDRO_MAX_THREADS");
  const std::string saved_cap = cap ? cap : "";
  ::unsetenv("WENDRO_MAX_THREADS");
  ModelDir dir("cpus");
  auto host = host_for(dir);
  {
    // The first load starts threads that stay for the process (the engines' own), whatever
    // the count: they are not the session's.
    TtsManager first;
    ASSERT_TRUE(first.ensure_loaded(*host, "kokoro"));
  }
  for (int cpus : {1, 3}) {
    if (CPU_COUNT(&allowed) <= cpus) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
      if (CPU_ISSET(c, &allowed)) CPU_SET(c, &some), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const std::size_t before = process_threads();
    {
      TtsManager tts;
      ASSERT_TRUE(tts.ensure_loaded(*host, "kokoro"));
      // A CPU quota below the set lowers the count further.
      const std::size_t want = std::min<unsigned>(cpus, available_parallelism()) - 1;
      EXPECT_EQ(process_threads() - before, want) << cpus << " CPUs";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  }
  if (cap) ::setenv("WENDRO_MAX_THREADS", saved_cap.c_str(), 1);
}

TEST(TtsModel, IdleUnloadWaitsForTheRunningSpeak) {
  ModelDir dir("idle");
  auto host = host_for(dir, /*manual_clock=*/false);
  host->idle = 1;
  TtsManager tts;
  ASSERT_TRUE(tts.speak(host, "kokoro", "Hi.", "af_heart", 1.0f, "en"));
  EXPECT_NE(tts.unload_scheduled_at(), 0u);

  // A second speak stays between its load and its synthesis for longer than the idle time; the
  // pending unload must not take the model from under it.
  host->on_emit = [](const std::string& e) {
    if (e == "tts-text") std::this_thread::sleep_for(2500ms);
  };
  auto slow = tts.speak(host, "kokoro", "Still here.", "af_heart", 1.0f, "en");
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(tts.loaded_model_id(), "kokoro");
  host->on_emit = nullptr;
  EXPECT_TRUE(eventually([&] { return !tts.loaded_model_id(); })) << "unloaded once idle";
  EXPECT_TRUE(eventually([&] { return tts.unload_scheduled_at() == 0; }));
  ASSERT_TRUE(tts.speak(host, "kokoro", "Back again.", "af_heart", 1.0f, "en"));
  EXPECT_EQ(tts.loads(), 2u);
  tts.stop();
}

TEST(TtsErrors, MessagesAndTheFlag) {
  constexpr const char* kNotDownloaded =
      "Kokoro TTS model not downloaded. Please download it from the Models tab.";
  struct Case {
    std::string name;
    std::function<void(ModelDir&, TestHost&)> setup;
    std::string model = "kokoro", voice = "af_heart", text = "Hello there.";
    std::string error;  // exact, or a prefix ending in ": "
    bool text_event;    // "tts-text" came before the failure
  };
  const Case cases[] = {
      {"no onnx folder", [](ModelDir& d, TestHost&) { fs::remove_all(d.path() / "onnx"); },
       "kokoro", "af_heart", "Hello there.", kNotDownloaded, false},
      {"capital extension",
       [](ModelDir& d, TestHost&) {
         fs::rename(d.path() / "onnx/model_q8f16.onnx", d.path() / "onnx/model_q8f16.ONNX");
       },
       "kokoro", "af_heart", "Hello there.", kNotDownloaded, false},
      {"unknown model id", [](ModelDir&, TestHost&) {}, "kokoro-nowhere", "af_heart", "Hi.",
       kNotDownloaded, false},
      {"missing cmudict", [](ModelDir& d, TestHost&) { fs::remove(d.path() / "cmudict-0.7b"); },
       "kokoro", "af_heart", "Hello there.",
       "CMU dictionary not found. Please re-download the Kokoro TTS model.", false},
      {"broken model file",
       [](ModelDir& d, TestHost&) {
         fs::remove(d.path() / "onnx/model_q8f16.onnx");
         std::ofstream(d.path() / "onnx/model_q8f16.onnx") << "not a model";
       },
       "kokoro", "af_heart", "Hello there.", "Failed to load Kokoro ONNX model: ", false},
      {"missing voice", [](ModelDir&, TestHost&) {}, "kokoro", "af_nobody", "Hello there.",
       "Voice file not found: af_nobody", true},
      {"voice outside the folder", [](ModelDir&, TestHost&) {}, "kokoro", "../voices/af_heart",
       "Hello there.", "Voice file not found: ../voices/af_heart", true},
      {"empty voice file", [](ModelDir&, TestHost&) {}, "kokoro", "af_short", "Hello there.",
       "Voice file is empty", true},
      {"no output device",
       [](ModelDir&, TestHost& h) { h.output.fail_open("no default output device"); }, "kokoro",
       "af_heart", "Hello there.", "Audio output error: no default output device", true},
      {"no sink", [](ModelDir&, TestHost& h) { h.output.fail_sink("busy"); }, "kokoro",
       "af_heart", "Hello there.", "Audio sink error: busy", true},
      {"no waveform output", [](ModelDir& d, TestHost&) { d.use_graph("no_waveform.onnx"); },
       "kokoro", "af_heart", "Hello there.", "No 'waveform' output from model", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDir dir("err");
    auto host = host_for(dir);
    c.setup(dir, *host);
    TtsManager tts;
    auto r = tts.speak(host, c.model, c.text, c.voice, 1.0f, "en");
    ASSERT_FALSE(r);
    if (c.error.ends_with(": "))
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(tts.is_speaking()) << "nothing plays, so the flag is down";
    EXPECT_EQ(!host->events("tts-text").empty(), c.text_event);
    EXPECT_TRUE(host->events("tts-started").empty());
  }
}

// Model files that are not regular files: a FIFO in place of a voice file blocked the speak for
// ever, a directory made the reader allocate what the stream reported as its size. Each is now an
// error at once that says what stands there, and the next speak with a real voice plays.
TEST(TtsErrors, ModelFilesThatAreNotRegularFiles) {
  struct Case {
    const char* file;  // in the model folder
    bool fifo;
    std::string prefix;
  };
  const Case cases[] = {
      {"voices/af_heart.bin", true, "Failed to read voice file: "},
      {"voices/af_heart.bin", false, "Failed to read voice file: "},
      {"tokenizer.json", true, "Failed to read tokenizer.json: "},
      {"tokenizer.json", false, "Failed to read tokenizer.json: "},
      {"onnx/model_q8f16.onnx", true, "Failed to load Kokoro ONNX model: "},
      {"onnx/model_q8f16.onnx", false, "Failed to load Kokoro ONNX model: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as a directory"));
    ModelDir dir("kind");
    const fs::path file = dir.path() / c.file;
    fs::remove(file);
    if (c.fifo)
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else
      fs::create_directory(file);
    auto host = host_for(dir);
    TtsManager tts;
    auto r = tts.speak(host, "kokoro", "Hello there.", "af_heart", 1.0f, "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.prefix + file.string() +
                             (c.fifo ? " is a named pipe (FIFO), not a file" : " is a directory, not a file"));
    EXPECT_FALSE(tts.is_speaking());
    EXPECT_TRUE(tts.speak(host, "kokoro", "Hi.", "af_sky", 1.0f, "en") || c.file[0] != 'v');
    tts.stop();
  }
}

TEST(TtsErrors, InferenceFailureAtTheSecondSentenceKeepsTheFirstPlaying) {
  ModelDir dir("fail");
  dir.use_graph("fail_long.onnx");  // fails for more than 30 ids
  auto host = host_for(dir);
  const auto t0 = host->output.clock().now();
  TtsManager tts;
  const std::string first = "Hi.";
  std::string second = "This second sentence";
  for (int i = 0; i < 40; ++i) second += " goes on";
  auto r = tts.speak(host, "kokoro", first + " " + second + ".", "af_heart", 1.0f, "en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Kokoro inference failed: ", 0), 0u) << r.error();
  auto b = host->output.buffers();
  ASSERT_EQ(b.size(), 2u) << "the first sentence and its pause";
  EXPECT_TRUE(tts.is_speaking()) << "its audio still plays";
  // The timings already sent are still emitted; the flag falls once the audio has played.
  step_through_words(*host, t0, expected_words({first}, {b[0].samples.size()}));
  play_out(*host, tts);
}

// The output device goes away while the speech is still being made: the speak ends with the
// output's error at its next buffer, the flag falls at once, and the next speak plays again.
TEST(TtsErrors, OutputGoneDuringSynthesisEndsTheSpeakWithItsError) {
  ModelDir dir("lost");
  auto host = host_for(dir);
  TtsManager tts;
  host->on_emit = [&](const std::string& e) {
    if (e == "tts-started") host->output.lose_open_streams("The audio device is no longer available");
  };
  auto r = tts.speak(host, "kokoro", "One two three. Four five six.", "af_heart", 1.0f, "en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Audio output error: The audio device is no longer available");
  EXPECT_FALSE(tts.is_speaking()) << "nothing can play, so the speech is over";
  auto b = host->output.buffers();
  ASSERT_EQ(b.size(), 1u) << "nothing queued after the loss";
  EXPECT_TRUE(b[0].stopped_at);
  EXPECT_TRUE(host->events("tts-error").empty()) << "the caller reports a failed speak";

  host->on_emit = nullptr;
  ASSERT_TRUE(tts.speak(host, "kokoro", "Back again.", "af_heart", 1.0f, "en"));
  EXPECT_TRUE(tts.is_speaking());
  play_out(*host, tts);
  EXPECT_TRUE(host->events("tts-error").empty());
}

}  // namespace
}  // namespace wendro::tts
