# Quorvane: `make run` opens the program, `make test` runs every test suite.
# Both install what is missing first (apt-get, npm), so they work on a fresh Debian 12 machine.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

APT_PACKAGES := g++ cmake make pkg-config libgtest-dev libgmock-dev libboost-dev nlohmann-json3-dev \
  libicu-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev python3 \
  xvfb xauth x11-utils binutils dbus dbus-x11 imagemagick chromium webkit2gtk-driver clang-tidy gvfs clang libclang-rt-dev

.PHONY: all deps build test test-tsan test-fuzz lint run clean ui

all: build

# Installs only what is missing, so a prepared machine pays one dpkg query.
deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@if [ -f ui/package.json ]; then \
	  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then \
	    cd ui && npm ci --no-audit --no-fund; \
	  fi; \
	fi

ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

build: deps ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DQUORVANE_WERROR=ON) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@status=0; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	$(MAKE) --no-print-directory test-tsan || status=1; \
	$(MAKE) --no-print-directory test-fuzz || status=1; \
	$(MAKE) --no-print-directory lint || status=1; \
	if [ -f ui/package.json ]; then (cd ui && npm test) || status=1; fi; \
	exit $$status

# The concurrency suite again under ThreadSanitizer, in a build of its own.
test-tsan:
	@if [ -f tests/system/scan_concurrency_test.cpp ]; then \
	  cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TSAN=ON -DQUORVANE_SHELL=OFF $(CMAKE_FLAGS) > /dev/null && \
	  cmake --build $(BUILD)-tsan -j $(JOBS) --target system_scan_concurrency_test && \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(BUILD)-tsan/tests/system_scan_concurrency_test; \
	fi

# clang-tidy over src/ (.clang-tidy; the compile commands come from configuring $(BUILD)), then
# ESLint over ui/src (ui/eslint.config.js). Fails when either finds anything.
lint: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) > /dev/null
	@status=0; \
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet '^$(CURDIR)/src/' || status=1; \
	if [ -f ui/package.json ]; then (cd ui && npm run --silent lint) || status=1; fi; \
	exit $$status

# The command decoder's fuzz target under AddressSanitizer and UBSan, in a build of its own, for
# FUZZ_SECONDS: libFuzzer when clang has it, else a seeded random loop (same command line).
FUZZ_SECONDS ?= 20
test-fuzz:
	@if [ -f tests/fuzz/decode_fuzz.cpp ]; then \
	  compilers=; if command -v clang++ >/dev/null 2>&1; then compilers="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"; fi; \
	  cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_SANITIZE=ON -DQUORVANE_FUZZ=ON -DQUORVANE_SHELL=OFF $$compilers $(CMAKE_FLAGS) > /dev/null && \
	  cmake --build $(BUILD)-asan -j $(JOBS) --target quorvane-fuzz-decode && \
	  rm -rf $(BUILD)-asan/fuzz-corpus && mkdir -p $(BUILD)-asan/fuzz-corpus && cp tests/fuzz/seeds/* $(BUILD)-asan/fuzz-corpus/ && \
	  { $(BUILD)-asan/tests/fuzz/quorvane-fuzz-decode -max_total_time=$(FUZZ_SECONDS) -seed=1 -print_final_stats=1 \
	      -dict=tests/fuzz/calls.dict $(BUILD)-asan/fuzz-corpus > $(BUILD)-asan/fuzz.log 2>&1; code=$$?; \
	    if [ $$code -eq 0 ]; then tail -n 6 $(BUILD)-asan/fuzz.log; else tail -n 60 $(BUILD)-asan/fuzz.log; fi; exit $$code; }; \
	fi

run: build
	$(BUILD)/src/shell/quorvane

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan ui/dist
