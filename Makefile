# The two commands of the README: `make` builds build/vornik, `make test`
# builds and runs every test (normal build, then sanitizer build).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all test test-normal test-asan test-tsan clean bench install stage-install package fuzz fuzz-smoke

# `make` needs only a C++20 compiler and CMake; the tests also need
# GoogleTest, and `make test` stops with a clear message without it.
all:
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORNIK_REQUIRE_GTEST=OFF >/dev/null
	@$(CMAKE) --build build -j $(JOBS) --target vornik

test: test-normal test-asan test-tsan

test-normal:
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORNIK_REQUIRE_GTEST=ON >/dev/null
	@$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan:
	@$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORNIK_SANITIZE=ON -DVORNIK_REQUIRE_GTEST=ON >/dev/null
	@$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The threads under ThreadSanitizer: the program, with the e2e suite on four
# threads and the parallel-search property and fault tests (the other unit
# tests are single-threaded and run above).
test-tsan:
	@$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_TSAN=ON -DVORNIK_REQUIRE_GTEST=ON >/dev/null
	@$(CMAKE) --build build-tsan -j $(JOBS) --target vornik vornik_tiny e2e_runner unit_parallel
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --output-on-failure -j $(JOBS) -R '^(e2e_threads|parallel)'

# The libFuzzer targets (clang) in build-fuzz/, and a short run of each:
# first every seed of its committed corpus, each named on its own (by the
# relative name, as a target that moved its working directory would no
# longer find it), and every one must have run; then a timed run from the
# corpus. Any crash, sanitizer report or hang fails.
# FUZZ_OPEN names the targets that still find faults listed in
# fuzz/crashes/README.md: their findings are shown but do not fail the run
# until those faults are mended (then the target leaves the list).
FUZZ_TARGETS = compiled_file regex keyword pattern_file list_file record_buffer replacement
FUZZ_OPEN ?=
FUZZ_SECONDS ?= 20
FUZZ_FLAGS ?= -seed=1 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -detect_leaks=0

fuzz:
	@$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVORNIK_FUZZ=ON >/dev/null
	@$(CMAKE) --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz
	@set -e; for t in $(FUZZ_TARGETS); do \
	  work=$$(mktemp -d); \
	  seeds=$$(find fuzz/corpus/$$t -type f | wc -l); \
	  if ! ASAN_OPTIONS=detect_leaks=0 ./build-fuzz/fuzz_$$t $(FUZZ_FLAGS) -artifact_prefix=$$work/ \
	      $$(find fuzz/corpus/$$t -type f | sort) 2>$$work/seeds.log; then \
	    tail -60 $$work/seeds.log; echo "fuzz_$$t failed on a seed; artifacts in $$work"; exit 1; \
	  fi; \
	  ran=$$(grep -c "^Executed " $$work/seeds.log || true); \
	  if [ "$$ran" -ne "$$seeds" ]; then \
	    tail -20 $$work/seeds.log; echo "fuzz_$$t ran $$ran of its $$seeds seeds"; exit 1; \
	  fi; \
	  echo "fuzz_$$t: $$seeds seeds, then $(FUZZ_SECONDS) s"; \
	  if ASAN_OPTIONS=detect_leaks=0 ./build-fuzz/fuzz_$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	      -artifact_prefix=$$work/ -print_final_stats=1 $$work fuzz/corpus/$$t 2>$$work/log; then \
	    grep -E "stat::number_of_executed_units" $$work/log; \
	    rm -rf $$work; \
	  else \
	    grep -E "ERROR|SUMMARY|Test unit written" $$work/log; \
	    case " $(FUZZ_OPEN) " in \
	      *" $$t "*) echo "fuzz_$$t: a finding while known faults are open (fuzz/crashes/README.md); artifacts in $$work";; \
	      *) tail -60 $$work/log; echo "fuzz_$$t failed; artifacts in $$work"; exit 1;; \
	    esac; \
	  fi; \
	done

bench: all
	bash bench/run.sh

# `make install PREFIX=/usr DESTDIR=$PWD/stage` puts the program at
# stage/usr/bin/vornik. DESTDIR goes to CMake only as its own variable
# (which it puts in front of the prefix), never into the prefix as well.
PREFIX ?= /usr/local
BUILD ?= build
install: all
	@$(MAKE) --no-print-directory stage-install BUILD=build

# Installs what $(BUILD) holds, already built (the staged-install test runs
# this on its own build tree).
stage-install:
	@DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package (CPack) in build/: the stripped program, the compressed
# manual page and the copyright file.
package: all
	@$(CMAKE) --build build -j $(JOBS) --target package

clean:
	rm -rf build build-asan build-tsan build-fuzz
