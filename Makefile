# make run   installs whatever is missing, builds, and starts Wendro
# make test  installs whatever is missing, builds, and runs the whole test suite
WENDRO_CACHE ?= $(HOME)/.cache/wendro
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

export WENDRO_CACHE

.PHONY: all deps configure build test run bench clean

all: build

deps:
	scripts/install-deps.sh

configure: deps
	cmake -G Ninja -S . -B $(BUILD) -DWENDRO_DEPS_FILE=$(WENDRO_CACHE)/deps.cmake

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

run: build
	$(BUILD)/src/wendro $(ARGS)

bench: build
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)
