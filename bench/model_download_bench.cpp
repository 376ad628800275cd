// A 200 MB model file over loopback: our download against the curl command, served by the same
// local server in the same run. Prints the speeds side by side with their ratio.
//
// Each runs twice: into memory (/dev/shm), where the download machinery alone is measured, and into
// the temporary directory on disk. On disk ours also flushes the file to stable storage before it
// renames it, which curl does not; "curl+flush" adds that flush to curl for a like-for-like figure.
//
//   bench_model_download_bench [--benchmark_repetitions=N]   (default 5, in random order)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "src/app/event_sink.h"
#include "src/models/models.h"
#include "src/tests/http_test_server.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace wendro;

namespace {

constexpr std::size_t kFileBytes = 200u * 1000u * 1000u;

// Counts events without keeping them, as the shell's broadcast would hand them on.
class CountingSink : public EventSink {
 public:
  void emit(std::string_view, std::string payload_json) override {
    ++count;
    bytes += payload_json.size();
  }
  std::size_t count = 0;
  std::size_t bytes = 0;
};

std::string make_body() {
  std::string body(kFileBytes, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 7);
  return body;
}

struct Fixture {
  Fixture() {
    server.serve("/model.bin", make_body());
    fs::path memory = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = "wendro-download-bench-" + std::to_string(::getpid());
    dirs = {memory / name, fs::temp_directory_path() / name};
    for (const auto& d : dirs) fs::create_directories(d);
  }
  ~Fixture() {
    std::error_code ec;
    for (const auto& d : dirs) fs::remove_all(d, ec);
  }
  std::string url() const { return server.base_url() + "/model.bin"; }

  testing::HttpTestServer server;
  std::vector<fs::path> dirs;  // 0: memory, 1: disk
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void check_size(benchmark::State& state, const fs::path& file) {
  std::error_code ec;
  if (fs::file_size(file, ec) != kFileBytes) state.SkipWithError("incomplete file");
  fs::remove(file, ec);
}

void BM_OurDownload(benchmark::State& state) {
  auto& f = fixture();
  fs::path dest = f.dirs[static_cast<std::size_t>(state.range(0))] / "ours.bin";
  for (auto _ : state) {
    CountingSink sink;
    models::HttpClient client;
    auto st = models::download_file(client, f.url(), dest, sink, "bench");
    if (!st) {
      state.SkipWithError(st.error().c_str());
      break;
    }
    state.PauseTiming();
    state.counters["events"] = static_cast<double>(sink.count);
    check_size(state, dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

bool flush_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void curl_download(benchmark::State& state, bool flush) {
  auto& f = fixture();
  fs::path dest = f.dirs[static_cast<std::size_t>(state.range(0))] / "curl.bin";
  std::string url = f.url();
  std::string out = dest.string();
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("curl"),
                    const_cast<char*>("-s"),
                    const_cast<char*>("-f"),
                    const_cast<char*>("-o"),
                    out.data(),
                    url.data(),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("curl could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    if (flush && !flush_file(dest)) {
      state.SkipWithError("flush failed");
      break;
    }
    state.PauseTiming();
    check_size(state, dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlCommand(benchmark::State& state) { curl_download(state, false); }
void BM_CurlThenFlush(benchmark::State& state) { curl_download(state, true); }

void where(benchmark::internal::Benchmark* b) {
  b->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}
BENCHMARK(BM_OurDownload)->Apply(where);
BENCHMARK(BM_CurlCommand)->Apply(where);
BENCHMARK(BM_CurlThenFlush)->Apply(where);

// Prints the usual table, then the two speeds side by side with their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      double secs = r.real_accumulated_time / static_cast<double>(r.iterations);
      // run_name.args is "disk:0" or "disk:1".
      speeds_[{r.run_name.function_name, r.run_name.args}].push_back(kFileBytes / secs / 1e6);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto mean = [&](const char* fn, const std::string& args) {
      const auto& v = speeds_[{fn, args}];
      double s = 0;
      for (double x : v) s += x;
      return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    fmt::print("\n200 MB over loopback (MB/s)   ours    curl   ratio   curl+flush   ratio\n");
    for (const auto& [label, args] :
         {std::pair{"in memory  ", "disk:0"}, {"on disk    ", "disk:1"}}) {
      double ours = mean("BM_OurDownload", args);
      double curl = mean("BM_CurlCommand", args);
      double flushed = mean("BM_CurlThenFlush", args);
      if (ours <= 0 || curl <= 0 || flushed <= 0) continue;
      fmt::print("{}                 {:6.0f}  {:6.0f}   {:5.2f}   {:10.0f}   {:5.2f}\n", label,
                 ours, curl, ours / curl, flushed, ours / flushed);
    }
    fmt::print("goal: ours >= 0.80 of curl\n");
  }

 private:
  std::map<std::pair<std::string, std::string>, std::vector<double>> speeds_;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine is shared: repetitions in random order spread its load over both contestants.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool has_reps = false;
  for (int i = 1; i < argc; ++i)
    has_reps |= std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!has_reps) args.insert(args.begin() + 1, reps.data());
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
