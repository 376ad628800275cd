// Start-up of the program on a desktop, beside a bare WebKitGTK window: on an Xvfb session of its
// own (with openbox and PulseAudio), the time from exec to the settings page's first answered
// bridge call, and the resident memory of the program with its web processes once both windows
// have loaded their pages. The floor is the same settings page loaded from a file by a WebKitGTK
// window and nothing else (time from exec to its load, the memory of it and its web processes).
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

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

// Resident memory of `root` and every process below it, in MiB.
double tree_rss_mib(pid_t root) {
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
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) kib += std::atof(line.c_str() + 6);
  }
  return kib / 1024.0;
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

void BM_WendroSettingsPage(benchmark::State& state) {
  XSession* s = session();
  if (!s) return state.SkipWithError("no desktop session");
  double rss = 0;
  int run = 0;
  for (auto _ : state) {
    std::string home = "bench-" + std::to_string(run++);
    auto env = s->env(home);
    fs::create_directories(s->dir() / home / "run");
    fs::permissions(s->dir() / home / "run", fs::perms::owner_all);
    env["WENDRO_PORT"] = "0";
    fs::path out = s->dir() / home / "stdout.log";
    Child program;
    auto start = std::chrono::steady_clock::now();
    program.start({"stdbuf", "-oL", std::string(WENDRO_BINARY_DIR) + "/src/wendro", "--platform",
                   "linux"}, out, env);
    if (!wait_in(out, {"First call of window settings answered"}, std::chrono::seconds(60)))
      return state.SkipWithError("the settings page did not answer");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!wait_in(out, {"Window settings loaded its page", "Window overlay loaded its page"},
                 std::chrono::seconds(30)))
      return state.SkipWithError("the windows did not load");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    rss += tree_rss_mib(program.pid());
    program.stop();
  }
  state.counters["rss_MiB"] = rss / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WendroSettingsPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BareWebKitGtkPage(benchmark::State& state) {
  XSession* s = session();
  if (!s) return state.SkipWithError("no desktop session");
  double rss = 0;
  int run = 0;
  std::string page = "file://" + std::string(WENDRO_BINARY_DIR) + "/web/dist/index.html";
  for (auto _ : state) {
    std::string home = "floor-" + std::to_string(run++);
    fs::create_directories(s->dir() / home);
    fs::path out = s->dir() / home / "stdout.log";
    Child floor;
    auto start = std::chrono::steady_clock::now();
    floor.start({std::string(WENDRO_BINARY_DIR) + "/bench/webkit_floor_page", page}, out,
                s->env(home));
    if (!wait_in(out, {"loaded"}, std::chrono::seconds(60)))
      return state.SkipWithError("the page did not load");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    rss += tree_rss_mib(floor.pid());
    floor.stop();
  }
  state.counters["rss_MiB"] = rss / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareWebKitGtkPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
