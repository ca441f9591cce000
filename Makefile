# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds each fuzzing harness runs: make fuzz FUZZ_SECONDS=30
FUZZ_SECONDS ?= 60

# Where make install puts the programs and documents, below DESTDIR when it
# is given (as a packager stages them): make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup build build-asan programs test test-release test-hardened test-clang ci package lint-package \
	demo install fuzz memcheck bench clean

all: build

setup:
	@sh scripts/setup.sh

build: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

# The programs, the packet generator the demo runs and the documents, in
# the dev build: no tests.
programs: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target msgsieve pkzip pkunzip make_packet documents

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test: build build-asan
	ctest --preset dev
	ctest --preset asan

# The builds a packager or another compiler makes, each with warnings as
# errors and the whole suite: CMake's Release (-O3), Debian's build flags
# with libstdc++'s checks, and clang.
test-release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	ctest --preset release

test-hardened: setup
	@sh scripts/debian_flags.sh hardened -D_GLIBCXX_ASSERTIONS
	@cmake --build --preset hardened -j $(JOBS)
	ctest --preset hardened

test-clang: setup
	@sh scripts/setup.sh clang
	@cmake --preset clang >/dev/null
	@cmake --build --preset clang -j $(JOBS)
	ctest --preset clang

# Everything CI runs but the fuzzing: both builds of make test, the three
# above, the package and lintian's verdict on it.
ci: test test-release test-hardened test-clang lint-package

# The Debian package and a tarball, built as Debian builds packages, in
# build/package: msgsieve_<version>_<arch>.deb and msgsieve-<version>-*.tar.gz.
package: setup
	@sh scripts/debian_flags.sh package
	@cmake --build --preset package -j $(JOBS)
	@cpack --preset package
	@ls build/package/msgsieve_*.deb build/package/msgsieve-*.tar.gz

# lintian on the package: any error fails; warnings and notes are shown.
lint-package: package
	@sh scripts/setup.sh lintian
	lintian --fail-on error --display-info build/package/msgsieve_*.deb

demo: programs
	@sh scripts/demo.sh build/dev

# The programs, stripped, their manual pages and documents under PREFIX;
# the system configuration directory follows it (/etc/msgsieve for /usr,
# PREFIX/etc/msgsieve otherwise).
install: programs
	@DESTDIR="$(DESTDIR)" cmake --install build/dev --prefix "$(PREFIX)" --strip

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
