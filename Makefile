# make run   installs whatever is missing, builds, and starts Wendro
# make test  installs whatever is missing, builds, and runs the whole test suite
WENDRO_CACHE ?= $(HOME)/.cache/wendro
BUILD ?= build
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
ARGS ?=

export WENDRO_CACHE

.PHONY: all deps configure build test test-tsan check-includes run bench clean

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

# The dictation stress test once more, built with ThreadSanitizer. ONNX Runtime is a prebuilt,
# uninstrumented library, so its own locking is suppressed (src/dictation/tests/tsan.supp).
test-tsan: deps
	cmake -G Ninja -S . -B $(TSAN_BUILD) -DWENDRO_DEPS_FILE=$(WENDRO_CACHE)/deps.cmake -DWENDRO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target src_dictation_stress_test
	TSAN_OPTIONS="suppressions=$(CURDIR)/src/dictation/tests/tsan.supp halt_on_error=1" \
	  $(TSAN_BUILD)/src/dictation/src_dictation_stress_test

# The layers point down only: the platform layer, the engine and the bottom library never include
# the application (nor base/ and the engine the platform).
check-includes:
	@if git grep -n --untracked '#include "src/' -- platform corvane base lisporo; then \
	  echo "platform/, corvane/, lisporo/ and base/ must not include from src/"; exit 1; fi
	@if git grep -n --untracked '#include "platform/' -- corvane base; then \
	  echo "corvane/ and base/ must not include from platform/"; exit 1; fi

run: build
	$(BUILD)/src/wendro $(ARGS)

bench: build
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
