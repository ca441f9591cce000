# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build build-asan test demo clean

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

clean:
	rm -rf build
