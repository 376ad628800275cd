// Start-up of the program on a desktop, beside a bare WebKitGTK window: on an Xvfb session of its
// own (with openbox and PulseAudio), the time from exec to the settings page's load finishing (the
// event the floor is timed to as well; the first answered bridge call is reported beside it), and
// the memory of the program with its web processes once both windows have loaded their pages, as
// proportional set size (a page shared by several of the processes counts once in all). The floor
// is the same settings page loaded from a file by a WebKitGTK window and nothing else. Five runs
// each: min, median and max.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "bench/bench_stats.h"
#include "e2e/desktop/x_session.h"

namespace {

using namespace wendro::desktop_testing;

XSession* session() {
  static XSession* s = [] {
    auto* made = new XSession();
    std::string why = made->start();
    if (!why.empty()) {
      std::fprintf(stderr, "no desktop session: %s\n", why.c_str());
      delete made;
      return static_cast<XSession*>(nullptr);
    }
    return made;
  }();
  return s;
}

// Proportional set size of `root` and every process below it, in MiB: each page shared between
// processes is divided among them, so a page the web processes share counts once in the sum.
double tree_pss_mib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
    parent[pid] = ppid;
  }
  closedir(proc);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, pp] : parent)
      if (tree.count(pp) && tree.insert(pid).second) grew = true;
  }
  double kib = 0;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) kib += std::atof(line.c_str() + 4);
  }
  return kib / 1024.0;
}

void five_runs(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(wendro::bench::five_runs);
}

bool wait_in(const fs::path& file, const std::vector<std::string>& lines,
             std::chrono::milliseconds timeout) {
  return wait_until([&] {
    std::string text = read_file(file);
    for (const auto& l : lines)
      if (text.find(l) == std::string::npos) return false;
    return true;
  }, timeout);
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_WendroSettingsPage(benchmark::State& state) {
  XSession* s = session();
  if (!s) return state.SkipWithError("no desktop session");
  static int run = 0;
  for (auto _ : state) {
    std::string home = "bench-" + std::to_string(run++);
    auto env = s->env(home);
    fs::create_directories(s->dir() / home / "run");
    fs::permissions(s->dir() / home / "run", fs::perms::owner_all);
    env["WENDRO_PORT"] = "0";
    fs::path out = s->dir() / home / "stdout.log";
    Child program;
    auto start = Clock::now();
    program.start({"stdbuf", "-oL", std::string(WENDRO_BINARY_DIR) + "/src/wendro", "--platform",
                   "linux"}, out, env);
    // Both lines are waited for in the order they come; each is timed when first seen.
    std::optional<double> loaded, answered;
    bool done = wait_until([&] {
      std::string text = read_file(out);
      if (!loaded && text.find("Window settings loaded its page") != std::string::npos)
        loaded = seconds_since(start);
      if (!answered && text.find("First call of window settings answered") != std::string::npos)
        answered = seconds_since(start);
      return loaded && answered;
    }, std::chrono::seconds(60));
    if (!done) return state.SkipWithError("the settings page did not load and answer");
    state.SetIterationTime(*loaded);
    state.counters["first_call_ms"] = *answered * 1000;
    if (!wait_in(out, {"Window overlay loaded its page"}, std::chrono::seconds(30)))
      return state.SkipWithError("the overlay did not load");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    state.counters["pss_MiB"] = tree_pss_mib(program.pid());
    program.stop();
  }
}
BENCHMARK(BM_WendroSettingsPage)->Apply(five_runs);

void BM_BareWebKitGtkPage(benchmark::State& state) {
  XSession* s = session();
  if (!s) return state.SkipWithError("no desktop session");
  static int run = 0;
  std::string page = "file://" + std::string(WENDRO_BINARY_DIR) + "/web/dist/index.html";
  for (auto _ : state) {
    std::string home = "floor-" + std::to_string(run++);
    fs::create_directories(s->dir() / home);
    fs::path out = s->dir() / home / "stdout.log";
    Child floor;
    auto start = Clock::now();
    floor.start({std::string(WENDRO_BINARY_DIR) + "/bench/webkit_floor_page", page}, out,
                s->env(home));
    std::optional<double> loaded;
    if (!wait_until([&] {
          if (!loaded && read_file(out).find("loaded") != std::string::npos)
            loaded = seconds_since(start);
          return loaded.has_value();
        }, std::chrono::seconds(60)))
      return state.SkipWithError("the page did not load");
    state.SetIterationTime(*loaded);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    state.counters["pss_MiB"] = tree_pss_mib(floor.pid());
    floor.stop();
  }
}
BENCHMARK(BM_BareWebKitGtkPage)->Apply(five_runs);

}  // namespace

BENCHMARK_MAIN();
