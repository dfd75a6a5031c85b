# Front door: `make run` builds and starts the console on the simulated station,
# `make test` builds and runs every test (plain, then with ASan and UBSan).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
PACKAGES = cmake make g++ libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux python3 pkg-config libavahi-client-dev

.PHONY: run test build build-asan bench deps clean

deps:
	@./tools/deps.sh $(PACKAGES)

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVURIDA_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

run: build
	cd examples && ../build/vurida $(ARGS)

test: build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVURIDA_BENCH=ON -DVURIDA_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	./build-bench/bench/vurida_bench

clean:
	rm -rf build build-asan build-bench
