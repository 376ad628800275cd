// A page call's round trip over the real program's page socket against the size of its answer:
// get_snippets answering 600 B, 4 KB, 11 KB, 64 KB and 1 MB (one snippet whose body makes up the
// size, written to snippets.json before the calls), with get_settings (some 600 bytes, the
// smallest everyday answer) as the anchor. The time should grow with the bytes and nothing else:
// a fixed wait on larger answers shows as a step past 4 KiB.
#include <signal.h>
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

#include "bench/bench_stats.h"
#include "bench/program_child.h"
#include "platform/tests/ws_client.h"

namespace {

namespace fs = std::filesystem;

// The program, started once, with a page socket of its settings window.
class Program {
 public:
  Program() {
    home_ = fs::temp_directory_path() / ("wendro-roundtrip-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "data" / "com.wendro.app");
    // Its output stays open to the end: the program writes to it, and a closed pipe would end it.
    child_ = wendro::bench::spawn(std::string(WENDRO_BINARY_DIR) + "/src/wendro",
                                  {"--platform", "fake"}, home_);
    std::string url = child_.pid > 0 ? wendro::bench::settings_url(child_.out) : "";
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
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      int status = 0;
      ::waitpid(child_.pid, &status, 0);
    }
    if (child_.out >= 0) ::close(child_.out);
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
  fs::path home_;
  wendro::bench::Child child_;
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


// Each repetition's figure is the mean of its 20 calls; min, median and max go over the
// repetitions.
void shape(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20)->Apply(wendro::bench::five_runs);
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
