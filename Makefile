# Thin wrapper over CMake. `make run` builds and runs trishade; `make test` builds and runs
# every test. BUILD names the build folder.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all help configure build run test bench test32 test-plain test-asan test-tsan valgrind valgrind-window fuzz clean deps

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# 300 frames (a key ends it sooner), the first dumped and turned into trishade.png; then
# boardcheck checks every resolution against the golden frames. A build without PNG support
# (configure says why, and leaves the reason in png-support.txt) skips the two pictures and
# says so; the run and the checks are the same.
run: build
	$(BUILD)/bin/trishade -d $(BUILD)/trishade.elrs -n 300
	@png=$$(cat $(BUILD)/png-support.txt 2>/dev/null); \
	if [ "$$png" = on ]; then \
	  echo "$(BUILD)/bin/elrs png $(BUILD)/trishade.elrs trishade.png"; \
	  $(BUILD)/bin/elrs png $(BUILD)/trishade.elrs trishade.png || exit 1; \
	  echo "The first frame is in $(CURDIR)/trishade.png"; \
	  echo "$(BUILD)/bin/boardcheck --json $(BUILD)/boardcheck.json --sheet $(BUILD)/boardcheck.png"; \
	  $(BUILD)/bin/boardcheck --json $(BUILD)/boardcheck.json --sheet $(BUILD)/boardcheck.png; \
	else \
	  echo "trishade.png skipped: this build has no PNG support ($${png#off: })."; \
	  echo "The first frame is in $(abspath $(BUILD))/trishade.elrs (a screen dump; elrs info reads it)"; \
	  echo "$(BUILD)/bin/boardcheck --json $(BUILD)/boardcheck.json"; \
	  $(BUILD)/bin/boardcheck --json $(BUILD)/boardcheck.json; \
	fi

# ctest shows that a test skipped, not why: after its summary comes every skip's reason, as
# the test printed it ("skipped: SUITE.NAME: REASON"), from the run's log. $(1) is the build
# folder, $(2) settings for the run.
ctest_run = status=0; $(2) ctest --test-dir $(1) --output-on-failure -j $(JOBS) || status=$$?; \
  grep -h '^skipped: ' $(1)/Testing/Temporary/LastTest.log | sort; exit $$status

test: build
	$(call ctest_run,$(BUILD))

# The board suite's golden frames made anew on softboard (suite/golden): every case drawn
# through a library that holds each triangle and clear to the exact reference; one pixel off,
# or any case failing, and no golden frame is written. Only when a change to them is meant.
suite-golden: build
	$(BUILD)/bin/boardsuite --remake --library $(BUILD)/test-lib/libsuite_confirm.so

# The board's frame, fills and triangles, the dump, and start-up, each beside its baseline of
# the same run; the side-by-side run against the peer renderer with the speed targets; the
# board suite's run time. Fails when a target is missed or a benchmark program fails.
bench: build
	cmake --build $(BUILD) --target run_bench

# The board's own platform: 32-bit x86, SSE2 maths, GoogleTest built from the system's source.
# The records' sizes and offsets are checked when it compiles; the tests that need libpng or
# SDL2, which have no 32-bit packages here, skip.
BUILD32 ?= build32
test32:
	cmake -S . -B $(BUILD32) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-m32 \
	  -DTRISHADE_WITH_PNG=OFF -DTRISHADE_WITH_SDL2=OFF -DTRISHADE_GTEST_SOURCE=/usr/src/googletest
	cmake --build $(BUILD32) -j $(JOBS)
	$(call ctest_run,$(BUILD32))

# Every test on the plain span loops alone (no SSE2 intrinsics): they are the reference the
# fast loops stand in for, and must draw the golden frames too.
PLAIN_BUILD ?= build-plain
test-plain:
	cmake -S . -B $(PLAIN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTBOARD_SIMD=OFF -DTLIB_SIMD=OFF \
	  -DTRISHADE_WITH_SDL2=OFF
	cmake --build $(PLAIN_BUILD) -j $(JOBS)
	$(call ctest_run,$(PLAIN_BUILD))

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer (float-to-integer overflow
# included); any finding fails, in the tests and in every program they run.
ASAN_BUILD ?= build-asan
ASAN_FLAGS = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all \
  -fno-omit-frame-pointer
test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(ASAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(ASAN_FLAGS)" \
	  -DTRISHADE_WITH_SDL2=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(call ctest_run,$(ASAN_BUILD),ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

# The board's worker threads (SOFTBOARD_THREADS) under ThreadSanitizer, built with clang: the
# threaded tests of the board (frames against one thread, the trace, shutdown, exit, fork).
# A forked child starts threads of its own, which the sanitizer allows with die_after_fork=0.
TSAN_BUILD ?= build-tsan
TSAN_FLAGS = -fsanitize=thread
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS)" -DTRISHADE_WITH_SDL2=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target softboard_tests
	TSAN_OPTIONS=halt_on_error=1:die_after_fork=0 timeout 600 $(TSAN_BUILD)/bin/softboard_tests --gtest_filter='Thread*'

# trishade and elrs under valgrind: no memory error and no leak the program could have
# released. The console's two save buffers and its grid live to the end by design and show
# as still reachable, which is no error. The usage path ends with status 2.
VALGRIND = valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=1
valgrind: build
	SOFTBOARD_DISPLAY=none $(VALGRIND) $(BUILD)/bin/trishade -n 5 -d $(BUILD)/valgrind.elrs </dev/null
	SOFTBOARD_DISPLAY=none $(VALGRIND) $(BUILD)/bin/trishade -x </dev/null; test $$? -eq 2
	$(VALGRIND) $(BUILD)/bin/elrs info $(BUILD)/valgrind.elrs

# The window code under valgrind, in real windows on a virtual display: first trishade's own
# run in its window on an Xvfb started here (tests/with_virtual_display.sh), then the window
# tests (keys, closing, resizing, an interrupt, the display settings) with every trishade they
# start run under valgrind. Each step is bounded in time; the tests may not skip. SDL's video
# start-up leaves one buffer of the session bus's library unreleased: that one leak is
# suppressed (tests/window.supp); any other error or leak fails.
VALGRIND_WINDOW = $(abspath $(BUILD))/valgrind-window
valgrind-window: build
	rm -rf $(VALGRIND_WINDOW) && mkdir -p $(VALGRIND_WINDOW)/bin
	tests/with_virtual_display.sh 120 env SOFTBOARD_DISPLAY=window $(VALGRIND) --suppressions=tests/window.supp \
	  --log-file=$(VALGRIND_WINDOW)/run.log $(BUILD)/bin/trishade -n 120 -d $(VALGRIND_WINDOW)/frame.elrs \
	  </dev/null >/dev/null 2>$(VALGRIND_WINDOW)/run.err || { cat $(VALGRIND_WINDOW)/run.log; exit 1; }
	@if [ -s $(VALGRIND_WINDOW)/run.err ]; then cat $(VALGRIND_WINDOW)/run.err; echo "valgrind-window: no window"; exit 1; fi
	$(BUILD)/bin/elrs info $(VALGRIND_WINDOW)/frame.elrs >/dev/null
	printf '#!/bin/sh\nexec %s --suppressions=%s --log-file=%s "$$@"\n' "$(VALGRIND)" "$(CURDIR)/tests/window.supp" \
	  "$(VALGRIND_WINDOW)/trishade.%p.log $(abspath $(BUILD))/bin/trishade" >$(VALGRIND_WINDOW)/bin/trishade
	chmod +x $(VALGRIND_WINDOW)/bin/trishade
	TRISHADE_BIN=$(VALGRIND_WINDOW)/bin TRISHADE_REQUIRE_ALL=1 timeout 600 \
	  $(BUILD)/bin/process_tests --gtest_filter='WindowOnScreen.*:WindowSetting.*'
	@runs=0; for log in $(VALGRIND_WINDOW)/*.log; do \
	  runs=$$((runs + 1)); \
	  grep -q 'ERROR SUMMARY: 0 errors' $$log || { cat $$log; echo "valgrind-window: errors in $$log"; exit 1; }; \
	done; echo "valgrind-window: $$runs runs under valgrind, no error, no leak"

# libFuzzer targets (fuzz/, built with clang apart from the main build), each run for
# FUZZ_SECONDS from its seed corpus; any finding fails and is kept in FUZZ_BUILD with the
# target's log. Inputs found along the way gather in FUZZ_BUILD/corpus for the next run.
# Each target is TARGET:MAX_LEN:FLOOR: its inputs may be as long as its files need (texture
# files pass 4 KiB), and it must run at least FLOOR inputs a second; a target that runs fewer
# has stopped doing its work (a hang, a path gone slow) and fails the run as well.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_dump_read:20000:800 fuzz_dump_write:4096:80 fuzz_kpt:70000:80 \
  fuzz_kpt_info:70000:80 fuzz_console:4096:80 fuzz_getopt:4096:500
fuzz:
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for entry in $(FUZZ_TARGETS); do \
	  target=$${entry%%:*}; rest=$${entry#*:}; maxlen=$${rest%%:*}; floor=$${rest#*:}; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target; \
	  echo "fuzz: $$target for $(FUZZ_SECONDS) s"; \
	  if ! $(FUZZ_BUILD)/$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	      -max_len=$$maxlen -artifact_prefix=$(FUZZ_BUILD)/$$target- \
	      $(FUZZ_BUILD)/corpus/$$target fuzz/corpus/$$target >$(FUZZ_BUILD)/$$target.log 2>&1; then \
	    tail -n 80 $(FUZZ_BUILD)/$$target.log; echo "fuzz: $$target found a fault"; exit 1; \
	  fi; \
	  runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/$$target.log); \
	  echo "fuzz: $$target ran $${runs:-no} inputs (at least $$floor a second wanted)"; \
	  if [ -z "$$runs" ] || [ "$$runs" -lt $$(( floor * $(FUZZ_SECONDS) )) ]; then \
	    tail -n 20 $(FUZZ_BUILD)/$$target.log; \
	    echo "fuzz: $$target ran fewer than $$(( floor * $(FUZZ_SECONDS) )) inputs"; exit 1; \
	  fi; \
	done

# What the tests and the optional parts need on a fresh Debian machine (run as root).
deps:
	apt-get update
	DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
	  cmake g++ pkg-config googletest libgtest-dev libbenchmark-dev libpng-dev libsdl2-dev libosmesa6-dev \
	  tmux dash xvfb x11-apps x11-utils twm imagemagick g++-multilib clang libclang-rt-14-dev valgrind \
	  zlib1g-dev lib32z1-dev chromium libxml2-utils

clean:
	rm -rf $(BUILD)

help:
	@echo "make targets (build folder BUILD=$(BUILD), JOBS=$(JOBS) parallel jobs):"
	@echo "  make            configure and build everything into BUILD"
	@echo "  make run        build, run trishade (300 frames; a key ends it), write its first frame"
	@echo "                  to trishade.png, then check every resolution with boardcheck"
	@echo "  make test       build and pass every test (ctest)"
	@echo "  make bench      build and run the benchmarks (bench/), figures beside their baselines; fails on a missed target"
	@echo "  make suite-golden  make the board suite's golden frames anew, each confirmed by the exact reference"
	@echo "  make test32     every test on a 32-bit x86 build (BUILD32=$(BUILD32))"
	@echo "  make test-plain every test on the plain span loops, no SIMD (PLAIN_BUILD=$(PLAIN_BUILD))"
	@echo "  make test-asan  every test under AddressSanitizer and UBSan (ASAN_BUILD=$(ASAN_BUILD))"
	@echo "  make test-tsan  the board's worker threads under ThreadSanitizer, with clang (TSAN_BUILD=$(TSAN_BUILD))"
	@echo "  make valgrind   trishade and elrs under valgrind: no memory error, no leak"
	@echo "  make valgrind-window  trishade in its window on a virtual display, under valgrind"
	@echo "  make fuzz       the libFuzzer targets, FUZZ_SECONDS=$(FUZZ_SECONDS) each (FUZZ_BUILD=$(FUZZ_BUILD))"
	@echo "  make deps       install what the optional parts and the checks need (Debian, as root)"
	@echo "  make clean      remove BUILD"
	@echo "  make help       this list"
	@echo "CMAKE_FLAGS passes options to CMake, e.g. make CMAKE_FLAGS=-DTRISHADE_WITH_PNG=OFF"
