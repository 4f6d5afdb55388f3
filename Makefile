# Wendrake for Linux: `make run` serves the sample site, `make test` runs every test twice
# (an optimised build with g++, and clang with address and undefined-behaviour sanitizers).

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps build build-asan build-fuzz build-tsan fuzz tsan run start stop test test-release \
	test-asan clean install uninstall deb

all: build

# Two makes started side by side share the build directories, where their cmake, ninja and
# ctest runs would race: each step that works in one runs as $(call InBuildDir,DIR) sh -c
# '...', holding DIR's lock, so they take turns. -o: what a step leaves running (a
# service a test started) does not keep the lock.
InBuildDir = mkdir -p $(1) && flock -o $(1)/.make.lock

deps:
	@scripts/install-deps.sh

build: deps
	@$(call InBuildDir,build) sh -c 'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null && cmake --build build -j $(JOBS)'

build-asan: deps
	@$(call InBuildDir,build-asan) sh -c 'cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DWENDRAKE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null && \
	  cmake --build build-asan -j $(JOBS)'

# PROXY=1 switches the proxy and its disk cache on (for clients of this computer).
PROXY ?= 0
# HTTPS=1 serves the sample over HTTPS too, on SECURE_PORT, with a self-signed certificate.
HTTPS ?= 0
SECURE_PORT ?= 8443

# The libFuzzer targets (clang, address and undefined-behaviour sanitizers): `make fuzz`
# runs every target for SECONDS (FUZZ_JOBS at a time; FUZZ_TARGETS names a few).
SECONDS ?= 60
FUZZ_JOBS ?= 4
FUZZ_TARGETS ?=

build-fuzz: deps
	@$(call InBuildDir,build-fuzz) sh -c 'cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DWENDRAKE_SANITIZE=ON -DWENDRAKE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    >/dev/null && cmake --build build-fuzz -j $(JOBS) --target fuzz_targets'

# Fuzz runs side by side keep their own summaries (run-fuzz.sh), so they need no turn.
fuzz: build-fuzz
	@tests/fuzz/run-fuzz.sh build-fuzz $(SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The unit and end-to-end tests under the thread sanitizer (clang).
build-tsan: deps
	@$(call InBuildDir,build-tsan) sh -c 'cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DWENDRAKE_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null && \
	  cmake --build build-tsan -j $(JOBS)'

# Every process the tests start (korax and the tools included) writes its reports below
# build-tsan/tsan-reports; any report there fails the run, also one from a program whose
# exit status no test looks at. The sanitizer leaves deadly signals alone (handle_segv=0):
# a test that crashes a program on purpose (the terminal given back after SIGSEGV) would
# otherwise leave a report, and a real crash still fails its test here and is reported
# with its stack by the address-sanitizer build.
TSAN_REPORTS = $(CURDIR)/build-tsan/tsan-reports
tsan: build-tsan
	@$(call InBuildDir,build-tsan) sh -c 'rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS) && \
	  cd build-tsan && TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:handle_segv=0:log_path=$(TSAN_REPORTS)/report:suppressions=$(CURDIR)/tests/tsan.supp" \
	    ctest --output-on-failure -j $(JOBS); status=$$?; \
	  if [ -n "$$(ls $(TSAN_REPORTS))" ]; then \
	    echo "thread sanitizer reports in $(TSAN_REPORTS):"; grep -h "^WARNING\|^SUMMARY" $(TSAN_REPORTS)/*; exit 1; \
	  fi; exit $$status'

run: build
	@PROXY=$(PROXY) HTTPS=$(HTTPS) SECURE_PORT=$(SECURE_PORT) PORT=$(PORT) scripts/run-sample.sh foreground

start: build
	@PROXY=$(PROXY) HTTPS=$(HTTPS) SECURE_PORT=$(SECURE_PORT) PORT=$(PORT) scripts/run-sample.sh background

stop:
	@scripts/run-sample.sh stop

test: test-release test-asan

test-release: build
	@$(call InBuildDir,build) sh -c 'cd build && ctest --output-on-failure -j $(JOBS)'

test-asan: build-asan
	@$(call InBuildDir,build-asan) sh -c 'cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)'

clean:
	rm -rf build build-asan build-fuzz build-tsan

# make install: the programs in PREFIX/lib/wendrake, the data in PREFIX/share/wendrake, the
# systemd unit; without DESTDIR the unattended setup then installs into /var/lib/wendrake.
PREFIX ?= /usr/local
install: build
	@$(call InBuildDir,build) env DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)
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
	@$(call InBuildDir,build) contrib/debian/build-deb.sh
