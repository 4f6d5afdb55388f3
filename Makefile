# Wendrake for Linux: `make run` serves the sample site, `make test` runs every test twice
# (an optimised build with g++, and clang with address and undefined-behaviour sanitizers).

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps build build-asan run start stop test test-release test-asan clean install uninstall deb

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWENDRAKE_SANITIZE=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-asan -j $(JOBS)

# PROXY=1 switches the proxy and its disk cache on (for clients of this computer).
PROXY ?= 0

run: build
	@PROXY=$(PROXY) PORT=$(PORT) scripts/run-sample.sh foreground

start: build
	@PROXY=$(PROXY) PORT=$(PORT) scripts/run-sample.sh background

stop:
	@scripts/run-sample.sh stop

test: test-release test-asan

test-release: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-asan

# make install: the programs in PREFIX/lib/wendrake, the data in PREFIX/share/wendrake, the
# systemd unit; without DESTDIR the unattended setup then installs into /var/lib/wendrake.
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then WENDRAKE_ROOT=/var/lib/wendrake $(PREFIX)/lib/wendrake/bin/setup --unattended; fi

# make uninstall: the service with its settings (korax -remove, without DESTDIR), then the
# installed folders, which are the suite's alone; the documents and /var/lib/wendrake stay.
uninstall:
	@if [ -z "$(DESTDIR)" ] && [ -x /var/lib/wendrake/drives/c/WINDOWS/SYSTEM32/KORAX.EXE ]; then \
	    WENDRAKE_ROOT=/var/lib/wendrake /var/lib/wendrake/drives/c/WINDOWS/SYSTEM32/KORAX.EXE -remove || true; fi
	@rm -rf $(DESTDIR)$(PREFIX)/lib/wendrake $(DESTDIR)$(PREFIX)/share/wendrake \
	    $(DESTDIR)$(PREFIX)/lib/systemd/system/wendrake.service

# make deb: the Debian package from a staged install (contrib/debian), checked by lintian.
deb: build
	@contrib/debian/build-deb.sh
