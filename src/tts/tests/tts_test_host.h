// A TtsHost for tests: model folders assembled from the generated fixture model, the fake audio
// output, and every event recorded with the virtual playback time it was emitted at.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_audio_sink.h"
#include "src/tts/tts.h"

namespace wendro::tts::testing {

namespace fs = std::filesystem;

inline fs::path fixture_model() { return fs::path(WENDRO_FIXTURES_DIR) / "kokoro/model"; }
inline fs::path fixture_graph(const std::string& name) {
  return fs::path(WENDRO_FIXTURES_DIR) / "kokoro/graphs" / name;
}

// A model folder of links to the fixture's files, which a test may then break.
class ModelDir {
 public:
  explicit ModelDir(const std::string& tag) {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("tts-model-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_ / "onnx");
    fs::create_directories(path_ / "voices");
    const fs::path src = fixture_model();
    fs::create_symlink(src / "onnx/model_q8f16.onnx", path_ / "onnx/model_q8f16.onnx");
    fs::create_symlink(src / "tokenizer.json", path_ / "tokenizer.json");
    fs::create_symlink(src / "cmudict-0.7b", path_ / "cmudict-0.7b");
    for (const auto& e : fs::directory_iterator(src / "voices"))
      fs::create_symlink(e.path(), path_ / "voices" / e.path().filename());
  }
  ~ModelDir() { fs::remove_all(path_); }
  ModelDir(const ModelDir&) = delete;
  ModelDir& operator=(const ModelDir&) = delete;
  const fs::path& path() const { return path_; }
  // The model file replaced by another graph.
  void use_graph(const std::string& name) {
    fs::remove(path_ / "onnx/model_q8f16.onnx");
    fs::create_symlink(fixture_graph(name), path_ / "onnx/model_q8f16.onnx");
  }

 private:
  fs::path path_;
};

struct Event {
  std::string name;
  nlohmann::json payload;
  platform::PlaybackClock::time_point at;
};

class TestHost : public TtsHost {
 public:
  std::map<std::string, fs::path> dirs;
  std::optional<std::uint64_t> idle = 0;
  mutable platform::FakeAudioOutput output;
  // Runs on the emitting thread after the event is recorded. A test may replace it while the
  // manager's threads emit, so it is read and replaced under its own lock.
  class Hook {
   public:
    template <typename F>
    Hook& operator=(F&& f) {
      std::lock_guard lock(mutex_);
      fn_ = std::forward<F>(f);
      return *this;
    }
    std::function<void(const std::string&)> get() const {
      std::lock_guard lock(mutex_);
      return fn_;
    }

   private:
    mutable std::mutex mutex_;  // guards fn_
    std::function<void(const std::string&)> fn_;
  };
  Hook on_emit;

  Result<fs::path> model_dir(const std::string& id) const override {
    auto it = dirs.find(id);
    if (it == dirs.end()) return err("Unknown model: " + id);
    return it->second;
  }
  std::optional<std::uint64_t> idle_unload_secs() const override { return idle; }
  void emit(std::string_view event, std::string payload) const override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), nlohmann::json::parse(payload), output.clock().now()});
    }
    changed_.notify_all();
    if (auto hook = on_emit.get()) hook(std::string(event));
  }
  platform::AudioOutput& audio_output() const override { return output; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.name);
    return out;
  }
  bool wait_for_events(const std::string& name, std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t k = 0;
      for (auto& e : events_) k += e.name == name;
      return k >= n;
    });
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  mutable std::condition_variable changed_;
  mutable std::vector<Event> events_;
};

// Polls `pred` in real time; the default bounds a hang only.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wendro::tts::testing
