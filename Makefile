# Two entry points: `make run` starts the program, `make test` runs every test.
# Both install the Debian packages they need first (tools/install-deps.sh).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
GUI_SESSION := dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24"

.PHONY: all deps configure build build-asan run package test test-client test-default test-asan bench clean

all: build

deps:
	tools/install-deps.sh

configure: deps
	cmake --preset default

build: configure
	cmake --build build/default -j $(JOBS)

# The sanitizer build makes only what its tests run: the targets of the unit tests (a test
# named like a target, "_corpus" dropped for fuzz replays) and their dependencies.
build-asan: deps
	cmake --preset asan
	@targets=$$(ctest --test-dir build/asan -N -L unit | awk '/Test +#/ {print $$3}' | sed 's/_corpus$$//' | sort -u); \
	known=$$(ninja -C build/asan -t targets all | sed -n 's/^\([A-Za-z0-9_.+-]*\): phony$$/\1/p' | sort -u); \
	wanted=$$(comm -12 <(echo "$$targets") <(echo "$$known") | tr '\n' ' '); \
	echo "cmake --build build/asan --target $$wanted"; \
	cmake --build build/asan -j $(JOBS) --target $$wanted

# Builds only the program (and what it links), then starts it.
run: configure
	cmake --build build/default -j $(JOBS) --target pelmo-desktop
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "Pelmo is running under Xvfb (no display was found, so its window is not shown); stop it with Ctrl+C."; \
	  exec dbus-run-session -- xvfb-run -a build/default/src/pelmo-desktop; \
	elif [ -z "$$DBUS_SESSION_BUS_ADDRESS" ]; then \
	  echo "Pelmo is running; stop it with Ctrl+Q in its window or Ctrl+C here."; \
	  exec dbus-run-session -- build/default/src/pelmo-desktop; \
	else \
	  echo "Pelmo is running; stop it with Ctrl+Q in its window or Ctrl+C here."; \
	  exec build/default/src/pelmo-desktop; \
	fi

# The Debian package, build/default/pelmo-desktop_<version>_amd64.deb.
package: configure
	cmake --build build/default -j $(JOBS) --target deb

# Everything in the default build, GUI tests included, inside a private X server and session
# bus; then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-client build build-asan test-default test-asan

# The bridge client (clients/js): its tools from the lock file, then its own tests. The default
# build makes the bundle that the GUI tests load from the same node_modules.
test-client: deps
	cd clients/js && npm ci --no-audit --no-fund && npm test

test-default:
	NO_AT_BRIDGE=1 $(GUI_SESSION) ctest --test-dir build/default -j $(JOBS) --output-on-failure

# Leak checking is on: the unit tests are leak-free (override with ASAN_OPTIONS=detect_leaks=0).
ASAN_OPTIONS ?= detect_leaks=1
test-asan:
	ASAN_OPTIONS=$(ASAN_OPTIONS) ctest --test-dir build/asan -L unit -j $(JOBS) --output-on-failure

# Start-up time and memory against a minimal WebKitGTK program (RUNS alternating runs each).
RUNS ?= 10
bench: build
	NO_AT_BRIDGE=1 $(GUI_SESSION) build/default/bench/startup/pelmo_bench_startup $(RUNS)

clean:
	rm -rf build
