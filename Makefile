# Front door of the build: short names over the presets of CMakePresets.json.
# `make run` builds the tool and runs it on the sample scene; `make test`
# builds and runs every test. Both first install whatever build packages are
# missing (silent when none is).

JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
CMAKE        ?= cmake
CTEST        ?= ctest
# The folder of the release preset, where the tools, tests and benchmarks are.
BUILD_DIR    := build
# Where `make install` puts the batch tool, the library, its headers and its
# CMake and pkg-config files.
PREFIX       ?= $(HOME)/.local

.PHONY: all deps build configure tool sample run install install-demo test test-sanitize test-tsan \
        test-scalar test-install bench fuzz clean

all: build

deps:
	@tools/install-build-deps.sh

configure:
	$(CMAKE) --preset release

build: configure
	$(CMAKE) --build --preset release -j $(JOBS)

# What running the tool needs: the sample renderer and the two executables,
# no tests, benchmarks or fuzzers.
tool: configure
	$(CMAKE) --build --preset run -j $(JOBS)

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

# Builds what it installs, whatever was built before (`make run` builds
# less), then installs it under PREFIX: bin/highlights, the shared library,
# its headers, its CMake package and its pkg-config file.
install: deps configure
	$(CMAKE) --build --preset install -j $(JOBS)
	$(CMAKE) --install $(BUILD_DIR) --prefix $(PREFIX)

# The fixed-path demo separate-highlights, only when asked for: into
# PREFIX/bin, beside the batch tool.
install-demo: deps configure
	$(CMAKE) --build --preset install-demo -j $(JOBS)
	$(CMAKE) --install $(BUILD_DIR) --prefix $(PREFIX) --component demo

test: deps
	$(MAKE) --no-print-directory build
	$(CTEST) --preset release -j $(JOBS)

# The library installed into a temporary prefix, and the example in
# examples/ built against that installation alone and run; then `make
# install` on a fresh clone of HEAD after `make run`.
test-install: build
	tools/check-installed-package.sh $(BUILD_DIR)
	tools/check-install-after-run.sh . $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report aborts the test that caused it.
test-sanitize:
	$(CMAKE) --preset sanitize
	$(CMAKE) --build --preset sanitize -j $(JOBS)
	$(CTEST) --preset sanitize -j $(JOBS)

# The tests of everything that runs threads (both passes, the batch, the
# library, the writers that compress in bands; the ctest label `threaded`),
# built with clang and ThreadSanitizer; any report fails them. oneTBB
# itself is not built with the sanitizer, so what its own internals
# synchronise is invisible to it: tools/tsan-suppressions.txt names those
# frames, and nothing of this project's code. An allocation the sanitizer
# cannot make comes back empty, as the system's would, for the tests of
# running out of memory.
test-tsan:
	$(CMAKE) --preset tsan
	$(CMAKE) --build --preset tsan -j $(JOBS)
	$(CTEST) --preset tsan -j $(JOBS)

# The separation's tests (the label `kernels`) with the vector kernels left
# out: the scalar twins alone must give the same bytes.
test-scalar:
	$(CMAKE) --preset scalar
	$(CMAKE) --build --preset scalar -j $(JOBS)
	$(CTEST) --preset scalar -j $(JOBS)

# The libFuzzer targets, built with clang and both sanitizers; each fuzzes
# for FUZZ_SECONDS from the seeds its writer makes, one after the other. A
# crash fails the target.
fuzz:
	$(CMAKE) --preset fuzz -DHIGHLIGHTS_FUZZ_SECONDS=$(FUZZ_SECONDS)
	$(CMAKE) --build --preset fuzz -j $(JOBS)
	$(CMAKE) --build --preset fuzz-run

# Every benchmark, one after the other (docs/performance.md says what each
# measures). HIGHLIGHTS_PHOTO names a photograph for those that take one.
bench: build
	$(BUILD_DIR)/bench/separation_bench
	$(BUILD_DIR)/bench/ordered_sum_bench
	$(BUILD_DIR)/bench/gentle_separation_bench
	$(BUILD_DIR)/bench/whole_tool_bench
	$(BUILD_DIR)/bench/batch_bench
	$(BUILD_DIR)/bench/bmp_codec_bench
	$(BUILD_DIR)/bench/format_codec_bench
	$(BUILD_DIR)/bench/library_bench
	/usr/bin/python3 bench/python_module_bench.py $(BUILD_DIR)

clean:
	rm -rf build build-sanitize build-fuzz build-tsan build-scalar run build-python \
	  python/highlights.egg-info
