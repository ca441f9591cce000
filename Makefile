# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds each fuzzing harness runs: make fuzz FUZZ_SECONDS=30
FUZZ_SECONDS ?= 60

.PHONY: all setup build build-asan test demo fuzz memcheck bench clean

all: build

setup:
	@sh scripts/setup.sh

build: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test: build build-asan
	ctest --preset dev
	ctest --preset asan

demo: build
	@sh scripts/demo.sh build/dev

# The libFuzzer harnesses of fuzz/ (clang, ASan and UBSan), in build/fuzz.
fuzz: setup
	@sh scripts/setup.sh fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) sh scripts/fuzz.sh

# The end-to-end runs under valgrind's memcheck, on the dev build.
memcheck: build
	@sh scripts/setup.sh memcheck
	@sh scripts/memcheck.sh build/dev

# The benchmarks of bench/ on the dev build: the whole run and its parts
# against their limits, a few minutes (BENCH_QUICK=1: 10,000 messages
# instead of 100,000; BENCH_RUNS=N repetitions, 5 by default). The packets
# are generated into bench/data.
BENCH_RUNS ?= 5
bench: build
	@sh scripts/setup.sh bench
	@python3 bench/run_bench.py --bin build/dev/bin --runs $(BENCH_RUNS) $(if $(filter-out 0,$(BENCH_QUICK)),--quick)

clean:
	rm -rf build
