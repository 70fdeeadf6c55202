# make test: installs what is missing, builds (with sanitizers) and runs every test.
# make run:  installs, builds and starts tolva-shell on a fresh workspace.
# make bench: builds the benchmarks in Release mode.
# make fuzz:  installs clang-19, builds the libFuzzer targets into build-fuzz/bin/ and lays out
#             their seed corpora from the tests in build-fuzz/corpus/ (not part of make test);
#             fuzz/run TARGET SECONDS then runs one of them.
JOBS ?= $(shell nproc)
TEST_BUILD ?= build
RUN_BUILD ?= build-release
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_CMAKE_ARGS ?=

.PHONY: deps test build run bench fuzz clean

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVA_SANITIZE=ON -DTOLVA_WERROR=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The program alone, Release without sanitizers; it seeds its standalone root with the default
# persona in the user's data folder ($XDG_DATA_HOME or ~/.local/share, then Tolva) on first start.
run: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_BUILD_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS) --target tolva-shell
	$(RUN_BUILD)/bin/tolva-shell

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_BUILD_TESTS=OFF -DTOLVA_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)

fuzz: deps
	@./scripts/install-fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-19 \
	  -DCMAKE_CXX_COMPILER=clang++-19 -DTOLVA_BUILD_TESTS=OFF -DTOLVA_FUZZ=ON $(FUZZ_CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tolva_fuzz
	/usr/bin/python3 fuzz/make_seeds.py $(FUZZ_BUILD)/corpus

clean:
	rm -rf $(TEST_BUILD) $(RUN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
