# Thin wrapper around CMake: dependencies, build, tests, sanitizer run, demo, benchmarks.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Debian packages the build and the tests need.
DEBS = cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev lsscsi strace pkgconf python3-jsonschema

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: all deps configure build test sanitize demo bench stress package install clean

all: build

deps:
	@missing=""; for p in $(DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(SAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTALVSAS_SANITIZE=ON $(CMAKE_ARGS)

sanitize: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The demo: one heading per step, the build quiet (its output in DEMO_LOG, shown on failure).
DEMO_TOPOLOGY ?= examples/u08-multipath.json
DEMO_ROOT     ?= $(BUILD)/demo-root
DEMO_LOG      ?= $(BUILD)/demo-build.log
DEMO_TALVSAS   = ./$(BUILD)/bin/talvsas --root $(DEMO_ROOT)

demo:
	@printf '== building talvsas (output in %s)\n' '$(DEMO_LOG)'
	@$(MAKE) --no-print-directory -s deps
	@mkdir -p $(BUILD) && { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS); \
	  cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory; } >$(DEMO_LOG) 2>&1 || { tail -n 40 $(DEMO_LOG); exit 1; }
	@printf '\n== the enclosure models talvsas knows\n'
	@./$(BUILD)/bin/talvsas catalogue models
	@printf '\n== a virtual appliance from %s, under %s\n' '$(DEMO_TOPOLOGY)' '$(DEMO_ROOT)'
	@./$(BUILD)/bin/talvsas-sim build $(DEMO_TOPOLOGY) $(DEMO_ROOT) --force
	@printf '\n== the SAS expanders its kernel shows\n'
	@$(DEMO_TALVSAS) expanders
	@printf '\n== the enclosure chain in cabling order\n'
	@$(DEMO_TALVSAS) list
	@printf '\n== the cabling check\n'
	@$(DEMO_TALVSAS) check links
	@printf '\n== the cabling as a picture\n'
	@$(DEMO_TALVSAS) topology --dot >$(DEMO_ROOT).dot
	@if command -v dot >/dev/null; then dot -Tsvg $(DEMO_ROOT).dot -o $(DEMO_ROOT).svg && echo "$(DEMO_ROOT).svg"; \
	  else echo "$(DEMO_ROOT).dot (install graphviz to render it: dot -Tsvg $(DEMO_ROOT).dot -o cabling.svg)"; fi

# The stress program for as long as asked: STRESS_SECONDS, and any other options in STRESS_ARGS
# (--processes, --seed, --fault-per-mille, --keep; see talvsas-stress --help).
STRESS_SECONDS ?= 60
STRESS_ARGS    ?=
stress: build
	./$(BUILD)/bin/talvsas-stress --seconds $(STRESS_SECONDS) $(STRESS_ARGS)

# Debian packages (library, platform stand-ins, development files, tools) in $(BUILD)/packages.
package: build
	cd $(BUILD) && cpack -G DEB -B packages

# cmake --install; PREFIX and DESTDIR as usual.
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
