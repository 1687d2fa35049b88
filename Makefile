# The two commands of the README: `make` builds build/vornik, `make test`
# builds and runs every test (normal build, then sanitizer build).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all test test-normal test-asan clean bench install package

all:
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build build -j $(JOBS)

test: test-normal test-asan

test-normal:
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan:
	@$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORNIK_SANITIZE=ON >/dev/null
	@$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

bench: all
	bash bench/run.sh

PREFIX ?= /usr/local
install: all
	@$(CMAKE) --install build --prefix $(DESTDIR)$(PREFIX)

# A Debian package of the binary and the manual page (CPack), in build/.
package: all
	@$(CMAKE) --build build --target package

clean:
	rm -rf build build-asan
