# make run   installs what is missing, builds and starts the program.
# make test  installs what is missing, builds and runs every test (also under sanitizers).
# make install [PREFIX=/usr/local]  builds and installs the program, its tools, icons and menu entry.
# make package  builds the Debian package into the build folder.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_GEN  := -G Ninja
# ccache, where installed, shares compiled objects between the build folders and runs.
ifneq ($(shell command -v ccache),)
CMAKE_GEN  += -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
endif

.PHONY: run test deps build build-asan build-tsan test-main test-asan test-tsan bench bench-profiles bench-batch-wall bench-batch test-cluster clean install package

run: build
	./$(BUILD)/src/app/orvoswfconverter

test: test-main test-asan test-tsan

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The code below the windows, built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON -DORVO_BUILD_GUI=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The threaded parts (worker threads, the task list component) with ThreadSanitizer.
TSAN_TESTS := engine_worker_tests engine_pipeline_tests component_tests player_tests
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVO_TSAN=ON -DORVO_BUILD_GUI=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)

test-main: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp ./tests/$$t || exit 1; done

# Figures, not pass/fail: probe open and report times, log sink throughput, the conversion
# engine against a bare library loop doing the same work, and a batch's memory by its length.
bench: build
	./$(BUILD)/bench/orvo_bench
	./$(BUILD)/bench/orvo_convert_bench
	./$(BUILD)/bench/orvo_render_bench
	./$(BUILD)/bench/orvo_player_bench
	./$(BUILD)/bench/orvo_player_cpu_bench
	./$(BUILD)/bench/orvo_events_bench
	python3 bench/code_figures.py src
	./$(BUILD)/bench/orvo_list_bench
	./$(BUILD)/bench/orvo_batch_bench
	QT_QPA_PLATFORM=offscreen ./$(BUILD)/bench/orvo_window_bench
	QT_QPA_PLATFORM=offscreen ./$(BUILD)/bench/orvo_window_bench --batches 10 100
	BUILD=$(BUILD) bench/profile_batch_bench.sh 10 100

# Peak memory and wall time of orvo-convert --profile on BATCH_COUNTS tiny files (10 100 1000),
# one at a time and two at once; `make bench` runs it for 10 and 100.
BATCH_COUNTS ?= 10 100 1000
bench-batch: build
	BUILD=$(BUILD) bench/profile_batch_bench.sh $(BATCH_COUNTS)

# Each modern video profile beside the ffmpeg command line with the same settings (when that is
# installed), on a generated 1080p clip: BENCH_SECONDS long (60), BENCH_PAIRS runs of each (1).
BENCH_SECONDS ?= 60
BENCH_PAIRS ?= 1
bench-profiles: build
	BUILD=$(BUILD) bench/profiles_bench.sh $(BENCH_SECONDS) $(BENCH_PAIRS)

# The Slurm array recipe on a one-node cluster of this machine (installs munge and Slurm when
# missing, starts and stops their daemons); not part of `make test`.
# 24 clips of 10 s 720p through profile 103 four ways (one after another, --jobs 2, GNU parallel
# -j 2, the program's batch with one and two simultaneous conversions): wall times.
bench-batch-wall: build
	BUILD=$(BUILD) bench/batch_wall.sh

test-cluster: build
	BUILD=$(BUILD) scripts/test-cluster.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
