# Front door: `make run` builds and starts the console on the simulated station,
# `make test` builds and runs every test (plain, then with ASan and UBSan).
# `make install` / `make uninstall` (PREFIX, DESTDIR) and `make package` (a .deb).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGES = cmake make g++ libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux python3 \
  dpkg-dev debhelper lintian man-db groff-base libpugixml-dev \
  pkg-config libavahi-client-dev libwebsockets-dev nlohmann-json3-dev \
  chromium chromium-driver python3-selenium python3-wsproto npm
# The fuzz targets build with clang and its libFuzzer; nothing else needs them.
fuzz: PACKAGES += clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2

.PHONY: run test build build-asan bench fuzz deps clean install uninstall package

deps:
	@./tools/deps.sh $(PACKAGES)
	@./tools/npmdeps.sh

# The benchmarks are built here too (not run), so that a change that breaks them fails
# `make test` and CI.
build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVURIDA_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVURIDA_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

# Only the console, quietly (errors and warnings still show), then the console itself.
run: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVURIDA_BENCH=ON >/dev/null
	@echo "building the console (build/vurida)"
	@cmake --build build -j $(JOBS) --target vurida -- --no-print-directory >/dev/null
	@cd examples && ../build/vurida $(ARGS)

test: build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" ./tools/install.sh build "$(PREFIX)"

uninstall: build
	DESTDIR="$(DESTDIR)" ./tools/uninstall.sh build "$(PREFIX)"

package: build
	cd build && cpack -G DEB

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVURIDA_BENCH=ON -DVURIDA_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	./bench/run.sh build-bench

# Every fuzz target for FUZZ_SECONDS each, FUZZ_JOBS at a time; a finding leaves its
# input in fuzz/crashes/.
fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVURIDA_FUZZ=ON -DVURIDA_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	./tools/fuzz.sh build-fuzz/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build build-asan build-bench build-fuzz
