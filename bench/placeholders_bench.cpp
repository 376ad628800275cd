// The brace scan of snippet bodies, on bodies that are nothing but "{" (with and without one "}"
// at the end), at 1 MB and 3 MB: finding the custom fields, filling the form's values, and the
// built-in placeholders. Time per byte stays the same from 1 MB to 3 MB when the scan is linear.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "platform/fake/fakes.h"
#include "src/store/snippets.h"
#include "src/text_expander/placeholders.h"

namespace {

using namespace wendro;

std::string body(std::size_t megabytes, bool close) {
  std::string b(megabytes << 20, '{');
  if (close) b += "name}";
  return b;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ExtractFields(benchmark::State& state) {
  const std::string b = body(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(extract_custom_placeholders(b));
  report(state, b.size());
}

void BM_FillValues(benchmark::State& state) {
  const std::string b = body(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  const std::map<std::string, std::string> values = {{"Name", "Bob"}, {"day", "Monday"}};
  for (auto _ : state) benchmark::DoNotOptimize(fill_placeholders(b, values));
  report(state, b.size());
}

void BM_BuiltIns(benchmark::State& state) {
  const std::string b = body(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  platform::FakeClock clock;
  platform::FakeClipboard clipboard;
  for (auto _ : state)
    benchmark::DoNotOptimize(text_expander::process_placeholders(b, {clock, clipboard}));
  report(state, b.size());
}

// {megabytes, with a "}" at the end}
#define BRACE_BODIES ->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ExtractFields) BRACE_BODIES;
BENCHMARK(BM_FillValues) BRACE_BODIES;
BENCHMARK(BM_BuiltIns) BRACE_BODIES;

}  // namespace

BENCHMARK_MAIN();
