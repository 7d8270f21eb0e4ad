# Front door of the build. `make run` builds the tool and runs it on the
# sample scene; `make test` builds and runs every test. Both first install
# whatever build packages are missing (silent when none is).

BUILD_DIR    ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR     ?= build-fuzz
TSAN_DIR     ?= build-tsan
SCALAR_DIR   ?= build-scalar
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
CMAKE        ?= cmake

# What running the tool needs: the sample renderer and the two executables,
# no tests, benchmarks or fuzzers.
RUN_TARGETS  := render_fruit separate-highlights highlights

.PHONY: all deps build configure tool sample run test test-sanitize test-tsan test-scalar test-install \
        bench fuzz clean

all: build

deps:
	@tools/install-build-deps.sh

configure:
	$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

tool: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)

# The sample input is rendered by the project's own scene renderer, with its
# true diffuse and specular layers beside it.
images/fruit.bmp: | tool
	mkdir -p images
	$(BUILD_DIR)/tools/render_fruit --truth images/fruit.bmp

sample: tool images/fruit.bmp

# The tool reads ../images/fruit.bmp, so it runs in run/; Idf.bmp and Isp.bmp
# appear there. It waits for a key at the end (any key on a terminal, one
# character from a pipe or file, or an empty stdin).
run: deps
	$(MAKE) --no-print-directory sample
	mkdir -p run
	cd run && $(abspath $(BUILD_DIR))/app/separate-highlights

test: deps
	$(MAKE) --no-print-directory build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The library installed into a temporary prefix, and the example in
# examples/ built against that installation alone and run.
test-install: build
	tools/check-installed-package.sh $(BUILD_DIR)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report aborts the test that caused it.
test-sanitize:
	$(CMAKE) -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHIGHLIGHTS_SANITIZE=ON -DHIGHLIGHTS_BENCHMARKS=OFF
	$(CMAKE) --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The tests of everything that runs threads (the default and the gentle
# pass, the batch, the library, the writers that compress in bands), built
# with clang and ThreadSanitizer; any report fails them. oneTBB itself is
# not built with the sanitizer, so what its own internals synchronise is
# invisible to it: tools/tsan-suppressions.txt names those frames, and
# nothing of this project's code. An allocation the sanitizer cannot make
# comes back empty, as the system's would, for the tests of running out of
# memory.
SEPARATION_TESTS = separation_tests ordered_sum_tests gentle_separation_tests
THREADED_TESTS   = separation_tests gentle_separation_tests batch_tests library_tests formats_tests

test-tsan:
	$(CMAKE) -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
	  -DHIGHLIGHTS_BENCHMARKS=OFF
	$(CMAKE) --build $(TSAN_DIR) -j $(JOBS) --target $(THREADED_TESTS)
	for t in $(THREADED_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1 suppressions=$(CURDIR)/tools/tsan-suppressions.txt" \
	    $(TSAN_DIR)/tests/$$t || exit 1; \
	done

# The separation's tests with the vector kernels left out: the scalar twins
# alone must give the same bytes.
test-scalar:
	$(CMAKE) -S . -B $(SCALAR_DIR) -DCMAKE_BUILD_TYPE=Release -DHIGHLIGHTS_FORCE_SCALAR=ON \
	  -DHIGHLIGHTS_BENCHMARKS=OFF
	$(CMAKE) --build $(SCALAR_DIR) -j $(JOBS) --target $(SEPARATION_TESTS)
	for t in $(SEPARATION_TESTS); do $(SCALAR_DIR)/tests/$$t || exit 1; done

# The libFuzzer targets, built with clang and both sanitizers; each fuzzes
# for FUZZ_SECONDS from the seeds its writer makes. A crash fails the target.
fuzz:
	$(CMAKE) -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DHIGHLIGHTS_SANITIZE=ON -DHIGHLIGHTS_FUZZERS=ON \
	  -DHIGHLIGHTS_TESTS=OFF -DHIGHLIGHTS_BENCHMARKS=OFF -DHIGHLIGHTS_FUZZ_SECONDS=$(FUZZ_SECONDS)
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	$(CMAKE) --build $(FUZZ_DIR) -j 1 --target run_fuzzers

bench: build
	$(BUILD_DIR)/bench/separation_bench
	$(BUILD_DIR)/bench/gentle_separation_bench
	$(BUILD_DIR)/bench/whole_tool_bench
	$(BUILD_DIR)/bench/bmp_codec_bench
	$(BUILD_DIR)/bench/format_codec_bench
	$(BUILD_DIR)/bench/library_bench
	/usr/bin/python3 bench/python_module_bench.py $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(TSAN_DIR) $(SCALAR_DIR) run build-python \
	  python/highlights.egg-info
