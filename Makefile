# make run   installs whatever is missing, builds, and starts Wendro
# make test  installs whatever is missing, builds, and runs the whole test suite
WENDRO_CACHE ?= $(HOME)/.cache/wendro
BUILD ?= build
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
FUZZ_TIME ?= 60
FUZZ_JOBS ?= 1
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local

export WENDRO_CACHE

.PHONY: all deps configure build test test-tsan test-asan asan-configure asan-build fuzz-build test-fuzz fuzz check-includes run bench install clean

all: build

deps:
	scripts/install-deps.sh

configure: deps
	cmake -G Ninja -S . -B $(BUILD) -DWENDRO_DEPS_FILE=$(WENDRO_CACHE)/deps.cmake

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build check-includes
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) test-tsan
	$(MAKE) test-asan

# The concurrent parts once more, built with ThreadSanitizer: the dictation stress test, the
# bridge's own tests and limits, page sockets against the bridge and the command table, downloads
# while the settings are written, speak and stop, the language model's concurrent loads,
# unloads and calls, the settings changed from several threads at once, and streaming dictations
# beside idle unloads and model switches; JOBS runs at a time, the longest first. ONNX Runtime is a prebuilt,
# uninstrumented library, so its own locking is suppressed (src/dictation/tests/tsan.supp).
TSAN_TARGETS = src_dictation_tests src_concurrency_stress_test platform_bridge_tests src_llm_tests \
  src_tts_tests src_commands_tests src_transcriber_test
TSAN_RUNS = src/app/src_concurrency_stress_test \
  "src/llm/src_llm_tests --gtest_filter=*Concurrent*:*UnloadNeverRaces*" \
  "src/tts/src_tts_tests --gtest_filter=TtsSpeak.*:TtsModel.*" \
  "src/dictation/src_dictation_tests --gtest_filter=DictationStress.*" \
  "platform/platform_bridge_tests --gtest_filter=BridgeLimitsTest.*:BridgeMessages.*" \
  "platform/platform_bridge_tests --gtest_filter=BridgeTest.*" \
  "src/commands/src_commands_tests --gtest_filter=SettingsStress.*" \
  "src/stt/src_transcriber_test --gtest_filter=*StreamingDictationsWhile*"
test-tsan: deps
	cmake -G Ninja -S . -B $(TSAN_BUILD) -DWENDRO_DEPS_FILE=$(WENDRO_CACHE)/deps.cmake -DWENDRO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	@TSAN_OPTIONS="suppressions=$(CURDIR)/src/dictation/tests/tsan.supp halt_on_error=1" \
	  scripts/run-parallel.sh $(JOBS) $(TSAN_BUILD) $(TSAN_RUNS)

# The layers point down only: the platform layer, the engine and the bottom library never include
# the application (nor base/ and the engine the platform).
check-includes:
	@if git grep -n --untracked '#include "src/' -- platform corvane base lisporo; then \
	  echo "platform/, corvane/, lisporo/ and base/ must not include from src/"; exit 1; fi
	@if git grep -n --untracked '#include "platform/' -- corvane base; then \
	  echo "corvane/ and base/ must not include from platform/"; exit 1; fi
	@if git grep -nE 'include_directories\(.*\$$\{(CMAKE|PROJECT)_SOURCE_DIR\}[ )]' -- '*CMakeLists.txt' '*.cmake'; then \
	  echo "the repository root is no include directory: cmake/Layout.cmake gives each folder its own"; exit 1; fi

# The unit suite once more under AddressSanitizer and UndefinedBehaviorSanitizer (clang), with every
# fuzz target for a few seconds over its seeds and kept crash cases. ONNX Runtime is prebuilt and
# uninstrumented: only its own leaks are suppressed (tests/sanitizers/lsan.supp).
SANITIZER_ENV = ALSA_CONFIG_PATH=$(CURDIR)/tests/sanitizers/alsa.conf \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0" \
  LSAN_OPTIONS="suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

asan-configure: deps
	cmake -G Ninja -S . -B $(ASAN_BUILD) -DWENDRO_DEPS_FILE=$(WENDRO_CACHE)/deps.cmake -DWENDRO_ASAN=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

asan-build: asan-configure
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The whole unit suite and every fuzz target's bounded run, sanitized (the browser and desktop
# suites are not built there).
test-asan: asan-build
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

# Only the fuzz targets and the libraries under them, each run over its seeds and kept crash
# cases for a bounded number of runs (fuzz/CMakeLists.txt); make test runs them with the suite.
fuzz-build: asan-configure
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target wendro_fuzzers

test-fuzz: fuzz-build
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) -L fuzz --output-on-failure -j $(JOBS) --timeout 600

# Every fuzz target for FUZZ_TIME seconds, FUZZ_JOBS at a time (make fuzz FUZZ_TIME=3600
# FUZZ_JOBS=2); new inputs stay in the build folder, a crash leaves its input there (crash-*).
fuzz: fuzz-build
	$(SANITIZER_ENV) fuzz/run.sh $(ASAN_BUILD) $(FUZZ_TIME) $(FUZZ_JOBS)

run: build
	$(BUILD)/src/wendro $(ARGS)

# The program, the library it loads, its desktop entry and icon under $(PREFIX) (DESTDIR honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target wendro_benches
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD)
