# make test: installs what is missing, builds (with sanitizers) and runs every test.
# make run:  installs, builds and starts tolva-shell on a fresh workspace.
# make bench: builds the benchmarks in Release mode.
JOBS ?= $(shell nproc)
TEST_BUILD ?= build
RUN_BUILD ?= build-release
BENCH_BUILD ?= build-bench

.PHONY: deps test build run bench clean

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

clean:
	rm -rf $(TEST_BUILD) $(RUN_BUILD) $(BENCH_BUILD)
