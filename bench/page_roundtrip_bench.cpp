// A page call's round trip over the real program's page socket against the size of its answer:
// get_snippets answering 600 B, 4 KB, 11 KB, 64 KB and 1 MB (one snippet whose body makes up the
// size, written to snippets.json before the calls), with get_settings (some 600 bytes, the
// smallest everyday answer) as the anchor. The time should grow with the bytes and nothing else:
// a fixed wait on larger answers shows as a step past 4 KiB.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/tests/ws_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program, started once, with a page socket of its settings window.
class Program {
 public:
  Program() {
    home_ = fs::temp_directory_path() / ("wendro-roundtrip-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "data" / "com.wendro.app");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("WENDRO_PORT=") ||
          v.starts_with("DISPLAY="))
        continue;
      env.emplace_back(*e);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env.push_back("XDG_STATE_HOME=" + (home_ / "state").string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("WENDRO_PORT=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::string(WENDRO_BINARY_DIR) + "/src/wendro";
    std::vector<std::string> args = {exe, "--platform", "fake"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Held open to the end: the program writes to it, and a closed pipe would end it.
    out_ = out[0];
    std::string url = pid_ > 0 ? settings_url(out_) : "";
    if (url.empty()) return;
    auto colon = url.find(':', url.find("//") + 2);
    auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    std::string token = url.substr(url.find("token=") + 6);
    page_ = std::make_unique<wendro::testing::WsClient>();
    if (!page_->connect(port, "/ws?token=" + token, "http://127.0.0.1:" + std::to_string(port)) ||
        !page_->read_json())
      page_.reset();
  }
  ~Program() {
    page_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
    fs::remove_all(home_);
  }

  wendro::testing::WsClient* page() { return page_.get(); }

  // One snippet whose body makes get_snippets' answer `bytes` long (give or take a few).
  void write_snippets(std::size_t bytes) {
    nlohmann::json s = {{"id", "s1"}, {"trigger", "/sig"}, {"title", "Signature"}, {"body", ""}};
    const std::size_t frame = nlohmann::json{{"id", 0}, {"result", {s}}}.dump().size();
    s["body"] = std::string(bytes > frame ? bytes - frame : 0, 'x');
    std::ofstream(home_ / "data" / "com.wendro.app" / "snippets.json") << nlohmann::json{s}.dump();
  }

 private:
  static std::string settings_url(int fd) {
    std::string pending;
    for (;;) {
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.rfind("window settings ", 0) == 0) return line.substr(16);
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return "";
      char buf[4096];
      auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return "";
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  fs::path home_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::unique_ptr<wendro::testing::WsClient> page_;
};

Program& program() {
  static Program p;
  return p;
}

void round_trips(benchmark::State& state, const std::string& command) {
  auto* page = program().page();
  if (!page) {
    state.SkipWithError("the program did not start");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto answer = page->call(command);
    auto t1 = std::chrono::steady_clock::now();
    if (!answer.contains("result")) {
      state.SkipWithError(answer.dump().c_str());
      return;
    }
    bytes = answer.dump().size();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_GetSettings(benchmark::State& state) { round_trips(state, "get_settings"); }

void BM_GetSnippets(benchmark::State& state) {
  program().write_snippets(static_cast<std::size_t>(state.range(0)));
  round_trips(state, "get_snippets");
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Each repetition's figure is the mean of its 20 calls; min, median and max go over the
// repetitions.
void shape(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(20)
      ->Repetitions(5)
      ->ComputeStatistics("min", min_of)
      ->ComputeStatistics("max", max_of)
      ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_GetSettings)->Apply(shape);
BENCHMARK(BM_GetSnippets)
    ->ArgName("answer_bytes")
    ->Arg(600)
    ->Arg(4'000)
    ->Arg(11'000)
    ->Arg(64'000)
    ->Arg(1'000'000)
    ->Apply(shape);

}  // namespace

BENCHMARK_MAIN();
