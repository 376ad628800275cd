// An application on the fake platform for the dictation tests: fixture models installed in the
// data directory, the virtual input device playing a short WAV, the flows' waits shortened, and
// helpers to press shortcuts and read the events, the history and the target document.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_audio_host.h"
#include "src/audio/audio.h"
#include "src/audio/recording_commands.h"
#include "src/dictation/dictation.h"
#include "src/dictation/fn_key.h"
#include "src/dictation/hotkey.h"
#include "src/dictation/paste.h"
#include "src/llm/llm.h"
#include "src/models/model_catalog.h"
#include "src/models/models.h"
#include "src/store/history.h"
#include "src/stt/transcriber.h"
#include "src/tests/app_fixture.h"

namespace wendro::testing {

namespace fs = std::filesystem;

inline const fs::path kFixtures = WENDRO_FIXTURES_DIR;

// What the fixture Whisper model hears in cat.wav.
inline constexpr const char* kCat = "the cat sat on the mat";

// Short WAVs made once per test program with sox.
inline fs::path wav(const std::string& name) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("wendro-dictation-wavs-" + std::to_string(::getpid()));
    fs::create_directories(d);
    const std::string jfk = std::string(WENDRO_SAMPLES_DIR) + "/jfk.wav";
    auto sox = [&](const std::string& args) {
      std::string cmd = "sox -q " + args;
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    sox(jfk + " -b 16 " + (d / "speech_1s_48k.wav").string() + " rate 48000 trim 0 1");
    sox(jfk + " -b 16 " + (d / "speech_2s_16k.wav").string() + " trim 0.5 2");
    sox("-D -n -r 16000 -c 1 -b 16 " + (d / "silence_1s.wav").string() + " trim 0 1");
    return d;
  }();
  return dir / name;
}

inline void copy_dir(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

class DictationApp {
 public:
  DictationApp() {
    // ggml starts a spinning worker per thread it is given: with two test programs on two CPUs,
    // two each make every step wait for a descheduled worker, and one is quicker. The process is
    // held to two CPUs from the one it runs on, so parallel test programs spread over the machine.
    ::setenv("WENDRO_MAX_THREADS", "1", 0);
    static const bool pinned = [] {
      cpu_set_t set;
      if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) <= 2) return false;
      const int here = sched_getcpu() < 0 ? 0 : sched_getcpu();
      cpu_set_t two;
      CPU_ZERO(&two);
      for (int step = 0, kept = 0; step < CPU_SETSIZE && kept < 2; ++step) {
        const int cpu = (here + step) % CPU_SETSIZE;
        if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &two), ++kept;
      }
      return sched_setaffinity(0, sizeof two, &two) == 0;
    }();
    (void)pinned;
    saved_timing_ = dictation::timing();
    saved_delays_ = paste::delays();
    dictation::set_timing({std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                           std::chrono::milliseconds(20), std::chrono::milliseconds(1),
                           std::chrono::milliseconds(5)});
    paste::set_delays({std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                       std::chrono::milliseconds(2), std::chrono::milliseconds(1)});
    t_.setup();
    settings([](Settings& st) {
      st.idle_unload_secs = 0;
      st.onboarding_complete = true;
      // The keys these tests press; the defaults' own registration has a case of its own.
      st.hotkey = "Alt+Space";
      st.tts_hotkey = "Alt+T";
      st.command_hotkey = "Alt+Shift+Space";
    });
    fakes().workspace_.set_frontmost(platform::RunningApp{"com.example.editor", "Editor", 42});
    fakes().keys_.set_document({"", 0, 0});
    (void)fakes().clipboard_.set_text("user's clipboard");
  }
  ~DictationApp() {
    EXPECT_TRUE(dictation::wait_idle(app(), std::chrono::seconds(60)));
    fn_key::shutdown();
    dictation::set_timing(saved_timing_);
    paste::set_delays(saved_delays_);
  }

  TestApp& t() { return t_; }
  const AppHandle& app() const { return t_.app(); }
  AppState& state() { return t_.state(); }
  TestPlatform& fakes() { return t_.fakes(); }

  void settings(const std::function<void(Settings&)>& change) {
    ASSERT_TRUE(state().settings.update(change).ok());
  }
  Status register_hotkeys() { return hotkey::register_all(app()); }

  // ---- models
  void install_tdt() { copy_dir(kFixtures / "parakeet" / "tdt", models::model_dir("parakeet-tdt-0.6b-v3").value()); }
  void install_eou() {
    copy_dir(kFixtures / "parakeet" / "eou",
             models::model_dir("parakeet-eou-120m").value() / "realtime_eou_120m-v1-onnx");
  }
  void install_whisper(const std::string& id = "whisper-tiny") {
    fs::path dir = models::model_dir(id).value();
    fs::create_directories(dir);
    const auto entry = model_catalog::find_model(id);
    for (const auto& f : entry->files)
      fs::copy_file(kFixtures / "whisper" / "ggml-scripted.bin", dir / f,
                    fs::copy_options::overwrite_existing);
  }
  void install_llm(const std::string& id = "llm-qwen3-4b",
                   const std::string& fixture = "llm-script.gguf") {
    fs::path dir = models::model_dir(id).value();
    fs::create_directories(dir);
    fs::copy_file(kFixtures / "llm" / fixture, dir / "Qwen3-4B-Q4_K_M.gguf",
                  fs::copy_options::overwrite_existing);
  }

  // ---- microphone
  void play(const fs::path& file, std::size_t frames_per_buffer = 512) {
    platform::FileInputDevice::Options o;
    o.file = file;
    o.frames_per_buffer = frames_per_buffer;
    if (auto sound = platform::read_sound_file(file); sound && sound->config.channels > 0)
      frames_ = sound->samples.size() / sound->config.channels;
    o.pacing = platform::FilePacing::Instant;
    t_.audio().add_device(std::make_shared<platform::FileInputDevice>(o), true);
  }

  // ---- keys
  void press(const std::string& shortcut) {
    ASSERT_TRUE(fakes().shortcuts_.press(shortcut));
    t_.shell().run_pending();
  }
  void release(const std::string& shortcut) {
    ASSERT_TRUE(fakes().shortcuts_.release(shortcut));
    t_.shell().run_pending();
  }

  // ---- events
  std::vector<platform::EmittedEvent> events(std::string_view name = "") {
    std::vector<platform::EmittedEvent> out;
    for (auto& e : t_.shell().emitted_events())
      if ((name.empty() && e.event != "audio-level") || e.event == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.event);
    return out;
  }
  bool wait_for(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (!events(name).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The text of the first event of that name.
  std::string text_of(std::string_view name) {
    auto e = events(name);
    if (e.empty()) return "<no " + std::string(name) + ">";
    return platform::Json::parse(e.front().payload_json).value("text", "<no text>");
  }
  // Until the open capture holds `count` samples, by default the whole file being played (the
  // virtual device plays on its own thread).
  bool wait_samples(std::size_t count = 0) {
    if (count == 0) count = frames_;
    return until([&] {
      std::lock_guard lock(state().audio_mutex);
      return state().audio->new_samples_from(0).total >= count;
    });
  }
  bool until(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Every edge delivered and every thread the flows started has ended.
  bool idle() {
    if (!fakes().tap_.wait_drained(std::chrono::seconds(60))) return false;
    if (!fn_key::wait_dispatched(std::chrono::seconds(60))) return false;
    return dictation::wait_idle(app(), std::chrono::seconds(60));
  }

  std::string document() { return fakes().keys_.document().text; }
  std::optional<std::string> clipboard() { return fakes().clipboard_.text(); }

 private:
  TestApp t_;
  std::size_t frames_ = 1;
  dictation::Timing saved_timing_;
  paste::Delays saved_delays_;
};

}  // namespace wendro::testing
