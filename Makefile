# Front door: `make run` and `make test` work on a fresh Debian 12 machine as root.
BUILD   ?= build
JOBS    ?= $(shell nproc)
# Most tests wait on sockets, players and timers rather than compute.
TEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=
# The player runs headless unless HEADLESS=0 (then it uses $DISPLAY).
HEADLESS ?= 1

.PHONY: all deps configure build run test clean

all: build

deps:
	tools/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/run && $(if $(filter 1,$(HEADLESS)),env -u DISPLAY,) ./corvane2

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan
