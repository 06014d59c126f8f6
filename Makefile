# Quorvane: `make run` opens the program, `make test` runs every test suite.
# Both install what is missing first (apt-get, npm), so they work on a fresh Debian 12 machine.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A new build folder gets Ninja, whose build with nothing to do takes a tenth of a second (the
# Makefile generator's starts a CMake process for each target, seconds in all); a folder already
# configured keeps the generator it has.
export CMAKE_GENERATOR ?= Ninja
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

APT_PACKAGES := g++ cmake make pkg-config libgtest-dev libgmock-dev libboost-dev nlohmann-json3-dev \
  libicu-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev python3 \
  ninja-build xvfb xauth x11-utils binutils dbus dbus-x11 imagemagick chromium webkit2gtk-driver clang-tidy gvfs clang libclang-rt-dev

.PHONY: all deps configure build test test-tsan test-fuzz lint run clean ui

all: build

# Installs only what is missing, so a prepared machine pays one dpkg query.
deps:
	@installed=" $$(dpkg-query -W -f='$${db:Status-Abbrev}$${Package}\n' $(APT_PACKAGES) 2>/dev/null | awk '$$1 == "ii" { printf "%s ", $$2 }')"; \
	missing=$$(for p in $(APT_PACKAGES); do case "$$installed" in *" $$p "*) ;; *) echo $$p;; esac; done); \
	command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# Each step below runs only when its inputs changed: npm ci when the lock file is newer than the
# installed tree, the page's build when a source is newer than ui/dist, the CMake configure when
# $(BUILD) is not configured or was configured with other flags (cmake --build reconfigures by
# itself when a CMakeLists.txt changes).
UI_NODE_MODULES := ui/node_modules/.package-lock.json
UI_PAGE := ui/dist/index.html
UI_INPUTS := $(shell find ui/src 2>/dev/null) $(wildcard ui/index.html ui/vite.config.ts ui/tsconfig.json ui/package.json) VERSION

$(UI_NODE_MODULES): ui/package-lock.json | deps
	cd ui && npm ci --no-audit --no-fund

$(UI_PAGE): $(UI_INPUTS) $(UI_NODE_MODULES)
	cd ui && npm run build

ui: $(if $(wildcard ui/package.json),$(UI_PAGE))

CONFIGURE_ARGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DQUORVANE_WERROR=ON) $(CMAKE_FLAGS)
define configure_once
	@args='$(subst ','\'',$(CONFIGURE_ARGS))'; stamp=$(BUILD)/.make-configure-args; \
	if [ ! -f $(BUILD)/CMakeCache.txt ] || [ "$$(cat $$stamp 2>/dev/null)" != "$$args" ]; then \
	  rm -f $$stamp; \
	  echo cmake -S . -B $(BUILD) $$args; \
	  cmake -S . -B $(BUILD) $(CONFIGURE_ARGS) && printf '%s\n' "$$args" > $$stamp; \
	fi
endef

configure: deps
	$(configure_once)

# The page first: the configure embeds ui/dist when it is there.
build: ui deps
	$(configure_once)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@status=0; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	$(MAKE) --no-print-directory test-tsan || status=1; \
	$(MAKE) --no-print-directory test-fuzz || status=1; \
	$(MAKE) --no-print-directory lint || status=1; \
	if [ -f ui/package.json ]; then (cd ui && npm test) || status=1; fi; \
	exit $$status

# The concurrency, read-ahead and slow-walk suites again under ThreadSanitizer, in a build of its own.
test-tsan:
	@if [ -f tests/system/scan_concurrency_test.cpp ]; then \
	  cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TSAN=ON -DQUORVANE_SHELL=OFF $(CMAKE_FLAGS) > /dev/null && \
	  cmake --build $(BUILD)-tsan -j $(JOBS) --target system_scan_concurrency_test system_read_ahead_test slow_walk_test quorvane-test-slow-walk && \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(BUILD)-tsan/tests/system_scan_concurrency_test && \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(BUILD)-tsan/tests/system_read_ahead_test && \
	  (cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -R '^slow_walk$$'); \
	fi

# clang-tidy over src/ (.clang-tidy; the compile commands come from configuring $(BUILD)), then
# ESLint over ui/src (ui/eslint.config.js). Fails when either finds anything.
lint: configure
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

# Only the product and what it links; `make build` or `make test` builds the rest.
run: ui deps
	$(configure_once)
	cmake --build $(BUILD) -j $(JOBS) --target quorvane
	$(BUILD)/src/shell/quorvane

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan ui/dist
