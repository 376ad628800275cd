// Start-up of the real program with no model loaded: the time from exec to the first answered
// get_settings of the settings page, and the program's own peak resident memory (its VmHWM, read
// before it is ended). Side by side: a first launch (no settings.json), a launch after onboarding
// (overlay, shortcuts, preload threads), and two floors timed the same way: a minimal program
// with every shared library the program loads (exec to its first line of output, and its VmHWM:
// what loading those libraries costs before any of our code runs), and the exec of /bin/true.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_stats.h"
#include "bench/program_child.h"
#include "platform/tests/ws_client.h"

namespace fs = std::filesystem;

namespace {

using wendro::bench::Child;
using wendro::bench::settings_url;
using wendro::bench::spawn;

// The child's own peak resident memory in KiB (VmHWM). wait4's ru_maxrss would not do: a child
// starts as a copy of this process and keeps its high-water mark across the exec.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Ends the child and gives its peak resident memory in KiB.
long finish(Child& c) {
  long peak = peak_kib(c.pid);
  ::kill(c.pid, SIGTERM);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  return peak;
}

// Waits for the child's first line of output.
bool first_line(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    char buf[256];
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    if (std::string_view(buf, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos)
      return true;
  }
}

// Every shared library the program loads, resolved as the dynamic loader resolves them.
std::string program_libraries(const std::string& exe) {
  std::string list;
  FILE* ldd = ::popen(("ldd " + exe).c_str(), "r");
  if (!ldd) return list;
  char line[1024];
  while (std::fgets(line, sizeof line, ldd)) {
    std::string_view l(line);
    auto arrow = l.find("=> /");
    if (arrow == std::string_view::npos) continue;
    auto path = l.substr(arrow + 3);
    path = path.substr(0, path.find(' '));
    if (!list.empty()) list += ':';
    list += path;
  }
  ::pclose(ldd);
  return list;
}

// Five runs of three starts each: min, median and max over the runs.
void five_runs(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(wendro::bench::five_runs);
}

void write_onboarded_settings(const fs::path& home) {
  fs::path dir = home / "data" / "com.wendro.app";
  fs::create_directories(dir);
  // Only the required keys; the rest take their defaults.
  std::ofstream(dir / "settings.json")
      << R"({"activeModelId":"parakeet-tdt-0.6b-v3","language":"auto","hotkeyMode":"hold",)"
         R"("hotkey":"Alt+Space","enhancementMode":"off","enhancementPrompt":"",)"
         R"("autoStart":false,"theme":"system","onboardingComplete":true})";
}

void BM_ExecToFirstGetSettings(benchmark::State& state) {
  const bool onboarded = state.range(0) == 1;
  const std::string exe = std::string(WENDRO_BINARY_DIR) + "/src/wendro";
  long peak_kib = 0;
  int n = 0;
  for (auto _ : state) {
    fs::path home = fs::temp_directory_path() / ("wendro-bench-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    if (onboarded) write_onboarded_settings(home);

    auto t0 = std::chrono::steady_clock::now();
    Child c = spawn(exe, {"--platform", "fake"}, home);
    std::string url = c.pid > 0 ? settings_url(c.out) : "";
    bool answered = false;
    if (!url.empty()) {
      auto hostpos = url.find("//") + 2;
      auto colon = url.find(':', hostpos);
      auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
      std::string token = url.substr(url.find("token=") + 6);
      wendro::testing::WsClient page;
      if (page.connect(port, "/ws?token=" + token, "http://127.0.0.1:" + std::to_string(port)) &&
          page.read_json()) {
        answered = page.call("get_settings").contains("result");
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (c.pid > 0) peak_kib = std::max(peak_kib, finish(c));
    fs::remove_all(home);
    if (!answered) {
      state.SkipWithError("the program did not answer get_settings");
      break;
    }
    ++n;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_ExecToFirstGetSettings)
    ->ArgName("onboarded")
    ->Arg(0)
    ->Arg(1)
    ->Apply(five_runs);

// The floor for this program: a program that prints a line and waits, started with every shared
// library the program loads (LD_PRELOAD, so each is loaded and initialised as when linked).
void BM_MinimalProgramWithTheSameLibraries(benchmark::State& state) {
  const std::string exe = std::string(WENDRO_BINARY_DIR) + "/src/wendro";
  const std::string libraries = program_libraries(exe);
  if (libraries.empty()) {
    state.SkipWithError("ldd listed no libraries of the program");
    return;
  }
  ::setenv("LD_PRELOAD", libraries.c_str(), 1);
  fs::path home = fs::temp_directory_path();
  long peak = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Child c = spawn(STARTUP_FLOOR, {}, home);
    bool ready = c.pid > 0 && first_line(c.out);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (c.pid > 0) peak = std::max(peak, finish(c));
    if (!ready) {
      state.SkipWithError("the minimal program did not start");
      break;
    }
  }
  ::unsetenv("LD_PRELOAD");
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_MinimalProgramWithTheSameLibraries)
    ->Apply(five_runs);

// The exec of any process here (its memory is not comparable: it ends before it can be read).
void BM_ExecOfBinTrue(benchmark::State& state) {
  fs::path home = fs::temp_directory_path();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Child c = spawn("/bin/true", {}, home);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    auto t1 = std::chrono::steady_clock::now();
    ::close(c.out);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_ExecOfBinTrue)->Apply(five_runs);

}  // namespace

BENCHMARK_MAIN();
