# The two commands of the README, plus the benchmark and ThreadSanitizer builds.
JOBS    ?= $(shell nproc)
GEN     := -G Ninja
BUILD   := build

.PHONY: run test test-asan test-fuzz bench tsan deps deps-run release clean format check-format check-warnings

# What the tests need, and what `make run` needs alone (scripts/install-deps.sh lists both).
deps:
	bash scripts/install-deps.sh

deps-run:
	bash scripts/install-deps.sh --run

release: deps-run
	cmake -S . -B $(BUILD)/release $(GEN) -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS)

run: release
	bash scripts/run-server.sh $(BUILD)/release

# The format and the release build's warnings, every test under AddressSanitizer and
# UndefinedBehaviorSanitizer (g++), then the short fuzz smokes (libFuzzer needs clang, so they live
# in a build of their own).
test: deps check-format check-warnings test-asan test-fuzz

# Every C and C++ file in the one style of .clang-format; `make test` fails on a file that is not.
check-format: deps
	bash scripts/check-format.sh

# The release build of `make run`, with g++ as there and every warning an error, in a directory of
# its own: a warning only the optimiser finds (the test builds do not optimise with g++) fails
# `make test` instead of greeting a newcomer's first `make run`.
check-warnings: deps
	CC=gcc CXX=g++ cmake -S . -B $(BUILD)/release-warnings $(GEN) -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_WERROR=ON
	cmake --build $(BUILD)/release-warnings -j $(JOBS)

format: deps
	git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i

test-asan:
	cmake -S . -B $(BUILD)/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DVELT_SANITIZE=address,undefined -DVELT_SHARED_LIBS=ON -DVELT_WERROR=ON
	cmake --build $(BUILD)/asan -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS) -LE fuzz

# The benchmarks are compiled here too, not run for their figures: a change that breaks one fails
# `make test` instead of the next `make bench`. The tests labelled bench run the plain benchmark
# programs briefly: their options, and what they leave behind.
test-fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_FUZZ=ON -DVELT_TESTS=OFF -DVELT_WERROR=ON -DVELT_BENCH=ON
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	ctest --test-dir $(BUILD)/fuzz --output-on-failure -j $(JOBS) -L 'fuzz|bench'

tsan: deps
	cmake -S . -B $(BUILD)/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_SANITIZE=thread -DVELT_SHARED_LIBS=ON
	cmake --build $(BUILD)/tsan -j $(JOBS)
	ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS) -LE fuzz

bench:
	bash scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD)/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=ON
	cmake --build $(BUILD)/bench -j $(JOBS)
	bash scripts/run-benchmarks.sh $(BUILD)/bench

clean:
	rm -rf $(BUILD)
