# Thin wrapper over CMake. `make run` builds and runs trishade; `make test` builds and runs
# every test. BUILD names the build folder.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all configure build run test test32 test-asan clean deps

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# 300 frames (a key ends it sooner), the first dumped and turned into trishade.png.
run: build
	$(BUILD)/bin/trishade -d $(BUILD)/trishade.elrs -n 300
	$(BUILD)/bin/elrs png $(BUILD)/trishade.elrs trishade.png
	@echo "The first frame is in $(CURDIR)/trishade.png"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The board's own platform: 32-bit x86, SSE2 maths, GoogleTest built from the system's source.
test32:
	cmake -S . -B build32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-m32 \
	  -DTRISHADE_WITH_PNG=OFF -DTRISHADE_WITH_SDL2=OFF -DTRISHADE_GTEST_SOURCE=/usr/src/googletest
	cmake --build build32 -j $(JOBS)
	ctest --test-dir build32 --output-on-failure -j $(JOBS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer; any finding fails.
ASAN_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
test-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(ASAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(ASAN_FLAGS)" \
	  -DTRISHADE_WITH_SDL2=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# What the tests and the optional parts need on a fresh Debian machine (run as root).
deps:
	apt-get update
	DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
	  cmake g++ googletest libgtest-dev libbenchmark-dev libpng-dev libsdl2-dev \
	  tmux xvfb x11-apps imagemagick g++-multilib clang valgrind

clean:
	rm -rf $(BUILD)
