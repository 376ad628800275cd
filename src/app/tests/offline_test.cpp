// The real program under strace over a dictation cleaned up by the language model (ONNX Runtime,
// llama.cpp), a dictation with Whisper (whisper.cpp) and a read-aloud (ONNX Runtime, the G2P
// engine, espeak-ng): every process opens no connection but loopback and writes nothing outside
// the data, log and cache folders. A library that reports usage shows here: a database under
// ~/.cache, files in $TMPDIR, its events host looked up through the resolver.
#include <dirent.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tests/syscall_trace.h"
#include "platform/tests/ws_client.h"
#include "src/models/models.h"
#include "src/store/modes.h"
#include "src/dictation/hotkey.h"
#include "src/store/settings.h"
#include "src/tests/headless_program.h"
#include "src/tests/program_control.h"
#include "src/tests/test_support.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::path_inside;
using testing::WsClient;

// Every file below `dir` (recursively), except those below `roots`.
std::vector<std::string> files_outside(const fs::path& dir, const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    bool ours = false;
    for (const auto& r : roots) ours = ours || it->path() == r || path_inside(r, it->path());
    if (!ours) {
      out.push_back(it->path().string());
      it.disable_recursion_pending();
    } else if (std::find(roots.begin(), roots.end(), it->path()) != roots.end()) {
      it.disable_recursion_pending();
    }
  }
  return out;
}

// The one child of `pid` (the program strace started).
pid_t child_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

class Traced {
 public:
  explicit Traced(const fs::path& traces) {
    program_.run_under(testing::strace_command(traces));
    started_ = program_.start({}, std::chrono::seconds(60));
  }
  bool ready() const { return started_; }
  std::vector<std::string> output() const { return program_.lines(); }

  Json control(const std::string& verb, Json args = Json::object()) {
    return control_.call(verb, std::move(args));
  }

  std::unique_ptr<WsClient> page(const std::string& label) {
    auto c = std::make_unique<WsClient>();
    if (!c->connect(program_.port(), program_.socket_path(label), program_.origin())) return nullptr;
    if (!c->read_json()) return nullptr;
    return c;
  }

  // Waits until the core has emitted `event`; false after a generous bound (the
  // models run many times slower traced in a sanitized build on a busy machine).
  bool wait_for_event(const std::string& event) {
    for (int i = 0; i < 3600; ++i) {
      for (const auto& e : control("events"))
        if (e.is_object() && e.value("event", "") == event) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Ends the program and then waits for strace, which ends with it.
  void end() {
    control_.close();
    if (pid_t p = child_of(program_.pid()); p > 0) ::kill(p, SIGTERM);
    program_.wait();
  }

 private:
  testing::HeadlessProgram program_;
  bool started_ = false;
  testing::ProgramControl control_{program_};
};

void copy_model(const fs::path& from, const std::string& id) {
  fs::path dir = models::model_dir(id).value();
  fs::create_directories(dir);
  fs::copy(from, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

TEST(Offline, DictationCleanUpAndReadAloudReachOnlyLoopbackAndOurFolders) {
  testing::TempHome home;
  const fs::path fixtures = WENDRO_FIXTURES_DIR;
  const fs::path tmp = home.root() / "tmp", traces = home.root() / "traces";
  fs::create_directories(tmp);
  fs::create_directories(traces);
  const fs::path cache = home.root() / ".cache" / "com.wendro.app";
  const std::vector<fs::path> roots = {home.data_dir(), home.log_dir().parent_path(), cache};

  // The streaming-free transducer, the language model, Whisper and the voice model, all
  // downloaded; the editor's mode has its dictations cleaned up.
  copy_model(fixtures / "parakeet" / "tdt", "parakeet-tdt-0.6b-v3");
  copy_model(fixtures / "kokoro" / "model", "kokoro-v1-0-q8f16");
  fs::path llm = models::model_dir("llm-qwen3-4b").value();
  fs::create_directories(llm);
  fs::copy_file(fixtures / "llm" / "llm-script.gguf", llm / "Qwen3-4B-Q4_K_M.gguf");
  fs::path whisper = models::model_dir("whisper-tiny").value();
  fs::create_directories(whisper);
  fs::copy_file(fixtures / "whisper" / "ggml-scripted.bin", whisper / "ggml-tiny.bin");
  ASSERT_TRUE(modes::add("Editor", "pen", ModeEnhancement::Full, "", "", {"com.example.editor"}));
  Settings s;
  s.onboarding_complete = true;
  ASSERT_TRUE(settings::save(s));
  const std::vector<std::string> before = files_outside(home.root(), roots);

  home.set("TMPDIR", tmp);
  home.set("XDG_CACHE_HOME", home.root() / ".cache");
  home.set("WENDRO_AUDIO_INPUT_FILE", fixtures / "audio" / "jfk_44100_1ch.wav");
  home.set("WENDRO_MAX_THREADS", "2");
  // The program turns the telemetry off itself; this test program's own switch is not inherited.
  home.set("ORT_DISABLE_TELEMETRY", std::nullopt);
  // LeakSanitizer cannot stop the threads of a traced process (sanitized builds).
  const char* asan = std::getenv("ASAN_OPTIONS");
  home.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
  Traced app(traces);
  ASSERT_TRUE(app.ready()) << ::testing::PrintToString(app.output());
  auto page = app.page("settings");
  ASSERT_TRUE(page);

  // Held until the live text shows, then cleaned up by the language model (the editor's mode).
  auto dictate = [&] {
    app.control("clear_events");
    app.control("press_shortcut", {{"shortcut", hotkey::normalize_shortcut(Settings{}.hotkey)}});
    bool heard = app.wait_for_event("streaming-partial");
    app.control("release_shortcut", {{"shortcut", hotkey::normalize_shortcut(Settings{}.hotkey)}});
    return heard && app.wait_for_event("enhancing-completed") &&
           app.wait_for_event("recording-stopped");
  };
  app.control("set_frontmost", {{"bundleId", "com.example.editor"}, {"name", "Editor"}, {"pid", 42}});
  ASSERT_TRUE(dictate()) << "with the transducer";
  ASSERT_TRUE(page->call("set_active_model", {{"modelId", "whisper-tiny"}}).contains("result"));
  ASSERT_TRUE(dictate()) << "with Whisper";
  // An unknown word goes to espeak-ng.
  auto spoken =
      page->call("speak_text", {{"text", "Hello there, Zorblax."}}, std::chrono::seconds(180));
  EXPECT_TRUE(spoken.contains("result")) << spoken.dump();
  EXPECT_FALSE(app.control("audio_buffers").empty());
  page.reset();
  app.end();

  std::ifstream history(home.data_dir() / "history.json");
  Json entries = Json::parse(history, nullptr, false);
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  for (const auto& e : entries) EXPECT_EQ(e["enhanced"], true) << e.dump();

  testing::SyscallTrace t = testing::read_syscall_traces(traces, roots);
  EXPECT_THAT(t.foreign_addresses, ::testing::IsEmpty());
  EXPECT_THAT(t.foreign_writes, ::testing::IsEmpty());
  // The traces saw the program at work: its bridge on loopback and its history written.
  EXPECT_GT(t.loopback_calls, 0);
  EXPECT_THAT(t.written, ::testing::Contains(home.data_dir() / "history.json"));
  EXPECT_EQ(files_outside(home.root(), roots), before);
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace wendro
