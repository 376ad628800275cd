/*
 * Starts threads that the program cannot do without, and works out how many a computation should
 * use. The count starts from the CPUs the scheduler grants, and cgroup v2 and v1 quotas can then
 * lower it; the model's count is further bounded by a fixed cap and the environment.
 */
#include "base/thread.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "base/log.h"

namespace wendro {

std::thread start_thread_or_die(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::exception&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    log::flush();
    std::abort();
  }
}

void spawn_or_die(std::function<void()> body) { start_thread_or_die(std::move(body)).detach(); }

unsigned available_parallelism() {
  unsigned n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  // Reads "<quota> <period>": "250000 100000" gives 2, rounded down, and "50000 100000" gives 1,
  // not 0. A result of 0 means no limit, which a file that cannot be opened also yields.
  auto quota_limit = [](std::istream& in) -> unsigned {
    std::string quota;
    double period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
    double q = std::atof(quota.c_str());
    return q <= 0 ? 0 : std::max(1u, static_cast<unsigned>(q / period));
  };
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    // The cgroup v2 entry reads "0::/path"; lines of v1 hierarchies are passed over.
    if (line.rfind("0::", 0) != 0) continue;
    std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    if (unsigned limit = quota_limit(max); limit > 0 && (n == 0 || limit < n)) n = limit;
  }
  std::ifstream v1_quota("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream v1_period("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  long long q = 0, per = 0;
  if (v1_quota >> q && v1_period >> per && q > 0 && per > 0) {
    unsigned limit = std::max(1u, static_cast<unsigned>(q / per));
    if (n == 0 || limit < n) n = limit;
  }
  return n;
}

int model_thread_count() {
  const unsigned available = available_parallelism();
  int n = static_cast<int>(std::min(available == 0 ? 4u : available, 8u));
  if (const char* cap = std::getenv("WENDRO_MAX_THREADS")) {
    char* end = nullptr;
    const long v = std::strtol(cap, &end, 10);
    // The whole string must be a number, so "4x" is ignored. With n at 8, "16" leaves 8.
    if (end != cap && *end == '\0' && v > 0) n = static_cast<int>(std::min<long>(n, v));
  }
  return n;
}

}  // namespace wendro
