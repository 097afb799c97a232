# Thin wrapper around CMake: dependencies, build, tests, sanitizer run, demo, benchmarks.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Debian packages the build and the tests need.
DEBS = cmake make g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev lsscsi strace pkgconf python3-jsonschema mandoc libudev-dev libsystemd-dev bash-completion graphviz

# Installed where they can be (systemd-analyze checks the units, promtool of prometheus the metrics);
# the tests that need them say SKIP otherwise.
OPTIONAL_DEBS = systemd prometheus

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: all deps lint-deps configure build format format-check lint test sanitize fuzz fuzz-deps demo demo-deps bench stress package package-deps package-test install clean

all: build

deps:
	@missing=""; for p in $(DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@for p in $(OPTIONAL_DEBS); do dpkg -s $$p >/dev/null 2>&1 || \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$p >/dev/null 2>&1 || \
	  echo "$$p is not installable here: the tests that need it are skipped"; done

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The C and C++ sources of the tree, as .clang-format lays them out: `make format` rewrites them,
# `make format-check` (part of `make test`) lists the files that differ and fails.
FORMAT_SOURCES = $(shell find . -path ./build\* -prune -o -path ./.git -prune -o \
                   \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -type f -print | sort)

format: deps
	@clang-format -i $(FORMAT_SOURCES)

format-check: deps
	@bad=""; for f in $(FORMAT_SOURCES); do \
	  clang-format --dry-run --Werror "$$f" >/dev/null 2>&1 || bad="$$bad $$f"; done; \
	if [ -n "$$bad" ]; then echo "not formatted as .clang-format says (make format):$$bad"; exit 1; fi

# clang-tidy (Debian clang-tidy 14) with the checks .clang-tidy names, over the compile commands of
# the build, on the library, the platform stand-ins, common/, the simulator and the CLI (the tests,
# benchmarks and fuzz targets are left out: their frameworks' macros are not ours to change).
# Every finding fails; LINT_JOBS files at once.
LINT_DEBS  = clang-tidy
LINT_JOBS ?= $(JOBS)
LINT_DIRS  = record catalogue discovery ordering numbering cache device disk common platform sim tools

lint-deps: deps
	@missing=""; for p in $(LINT_DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

lint: lint-deps configure
	@tidy=$$(command -v run-clang-tidy-14 || command -v run-clang-tidy); \
	$$tidy -p $(BUILD) -j $(LINT_JOBS) -quiet -extra-arg=-Wno-unknown-warning-option \
	  "$(CURDIR)/($(shell echo $(LINT_DIRS) | tr ' ' '|'))/" >$(BUILD)/lint.log 2>&1; rc=$$?; \
	grep -E '(warning|error):' $(BUILD)/lint.log | sed 's/\x1b\[[0-9;]*m//g' | sort -u; \
	if [ $$rc -ne 0 ]; then echo "clang-tidy: findings above (all output in $(BUILD)/lint.log)"; exit 1; fi; \
	echo "clang-tidy: clean"

# The tests' scratch folders (each test's virtual appliance of thousands of files, the scripts'
# work folders) go to a fresh folder under /dev/shm when that is a memory file system with
# TEST_TMP_MIN_KB free, else under TMPDIR: the appliances are laid out and removed without a
# journal. TEST_TMPDIR=DIR names the folder instead. The fresh folder is open to every user to walk
# through, as /tmp is (the adversary tests reach their roots as another user); it is removed after
# a green run and kept (and named) after a failed one.
TEST_TMPDIR     ?=
TEST_TMP_MIN_KB ?= 2097152
# A recipe line $(scratch_begin) COMMAND; $(scratch_end) runs COMMAND with TMPDIR set as above.
scratch_begin = scratch=""; tmp="$(TEST_TMPDIR)"; \
	if [ -z "$$tmp" ] && [ "$$(df -k --output=fstype,avail /dev/shm 2>/dev/null | \
	      awk 'NR == 2 && $$1 == "tmpfs" && $$2 >= $(TEST_TMP_MIN_KB) { print "yes" }')" = yes ] && \
	    scratch=$$(mktemp -d /dev/shm/talvsas-tests.XXXXXX) && chmod 0755 "$$scratch"; then tmp=$$scratch; fi; \
	if [ -n "$$tmp" ]; then export TMPDIR="$$tmp"; fi;
scratch_end = rc=$$?; \
	if [ -n "$$scratch" ]; then \
	  if [ $$rc -eq 0 ]; then rm -rf "$$scratch"; else echo "the tests' scratch folders are kept in $$scratch"; fi; \
	fi; exit $$rc

test: build format-check
	@$(scratch_begin) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); $(scratch_end)

$(SAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTALVSAS_SANITIZE=ON $(CMAKE_ARGS)

# The sanitizer run leaves out the second runs of the scenario suites on a current kernel's sysfs
# layout (label current-kernel): the same code over another tree, run by `make test`; it keeps CI
# in bounds. It also leaves out the system call counts on chains of 64 and 80 units (strace of a
# whole verb, a minute each under the sanitizers): what they count does not depend on the build,
# `make test` runs them, and the same calls run here on the shorter chains of the other tests.
# SAN_CTEST_ARGS= runs them all.
SAN_LONG_COUNTS = SnCli.EveryUnitOfALongChain|ListReadsTest.DisksAreAnsweredFromTheirOwnPathsAtAnyLengthOfChain|ListReadsTest.OpensAtSixtyFourUnits
SAN_CTEST_ARGS ?= -LE current-kernel -E '^($(SAN_LONG_COUNTS))$$'


sanitize: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	@$(scratch_begin) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) $(SAN_CTEST_ARGS); $(scratch_end)

# libFuzzer runs of the fuzz targets (fuzz/): a clang build in FUZZ_BUILD, each target for
# FUZZ_TIME seconds, FUZZ_JOBS targets at once. New inputs go to FUZZ_BUILD/corpus/NAME (the
# checked-in seeds in fuzz/corpus/NAME are read, never written), findings to FUZZ_BUILD/artifacts/NAME,
# each run's log to FUZZ_BUILD/logs/NAME.log. FUZZ_ARGS adds libFuzzer options (e.g. -seed=7).
FUZZ_BUILD   ?= build-fuzz
FUZZ_TIME    ?= 60
FUZZ_JOBS    ?= 4
FUZZ_TARGETS ?= $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
FUZZ_ARGS    ?=
FUZZ_DEBS     = clang libclang-rt-dev

fuzz-deps: deps
	@missing=""; for p in $(FUZZ_DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVSAS_FUZZ=ON $(CMAKE_ARGS)

fuzz: fuzz-deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@mkdir -p $(FUZZ_BUILD)/logs
	@for t in $(FUZZ_TARGETS); do mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts/$$t; done
	@echo "fuzzing $(FUZZ_TARGETS): $(FUZZ_TIME) s each, $(FUZZ_JOBS) at once (logs in $(FUZZ_BUILD)/logs)"
	@printf '%s\n' $(FUZZ_TARGETS) | xargs -P $(FUZZ_JOBS) -I{} sh -c \
	  'ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	   $(FUZZ_BUILD)/bin/fuzz_{} -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	     -artifact_prefix=$(FUZZ_BUILD)/artifacts/{}/ $(FUZZ_ARGS) $(FUZZ_BUILD)/corpus/{} fuzz/corpus/{} \
	     >$(FUZZ_BUILD)/logs/{}.log 2>&1; echo "$$?" >$(FUZZ_BUILD)/logs/{}.rc'
	@failed=0; for t in $(FUZZ_TARGETS); do \
	  rc=$$(cat $(FUZZ_BUILD)/logs/$$t.rc); \
	  runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/logs/$$t.log); \
	  rate=$$(sed -n 's/^stat::average_exec_per_sec: *//p' $(FUZZ_BUILD)/logs/$$t.log); \
	  secs=$$(grep -o 'Done [0-9]* runs in [0-9]* second' $(FUZZ_BUILD)/logs/$$t.log | grep -o 'in [0-9]*' | cut -c4-); \
	  if [ "$$rc" = 0 ]; then verdict="no finding"; else verdict="FINDING (exit $$rc): see $(FUZZ_BUILD)/logs/$$t.log"; failed=1; fi; \
	  printf '%-16s %10s runs in %5s s, %6s exec/s, %s\n' "$$t" "$${runs:-?}" "$${secs:-?}" "$${rate:-?}" "$$verdict"; \
	done; exit $$failed

# The demo: only the library, the platform stand-ins and the two programs it runs, built in their
# own folder (DEMO_BUILD, without the tests; targets talvsas_cli and talvsas_sim) so that it needs only DEMO_DEBS; one heading per step,
# the build quiet (its output in DEMO_LOG, shown on failure).
DEMO_DEBS      = cmake make g++ nlohmann-json3-dev libcli11-dev
# The optimisation (and so the warnings) of the main build, without debug information.
DEMO_NO_DEBUG_INFO = '-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG' '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG'
DEMO_BUILD    ?= build-demo
DEMO_TOPOLOGY ?= examples/u08-multipath.json
DEMO_ROOT     ?= $(DEMO_BUILD)/demo-root
DEMO_LOG      ?= $(DEMO_BUILD)/demo-build.log
DEMO_TALVSAS   = ./$(DEMO_BUILD)/bin/talvsas --root $(DEMO_ROOT)

demo-deps:
	@missing=""; for p in $(DEMO_DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "== installing the Debian packages the demo needs with apt-get:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

demo: demo-deps
	@printf '== building talvsas and talvsas-sim in %s (output in %s)\n' '$(DEMO_BUILD)' '$(DEMO_LOG)'
	@mkdir -p $(DEMO_BUILD) && { [ -f $(DEMO_BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEMO_NO_DEBUG_INFO) -DTALVSAS_BUILD_TESTING=OFF $(CMAKE_ARGS); \
	  cmake --build $(DEMO_BUILD) -j $(JOBS) --target talvsas_cli talvsas_sim -- --no-print-directory; } >$(DEMO_LOG) 2>&1 || \
	  { tail -n 40 $(DEMO_LOG); exit 1; }
	@printf '\n== a virtual appliance from %s, under %s\n' '$(DEMO_TOPOLOGY)' '$(DEMO_ROOT)'
	@./$(DEMO_BUILD)/bin/talvsas-sim build $(DEMO_TOPOLOGY) $(DEMO_ROOT) --force
	@printf '\n== the SAS expanders its kernel shows\n'
	@$(DEMO_TALVSAS) expanders
	@printf '\n== the start-up sequence an appliance runs once per boot (it gives every unit its ID)\n'
	@$(DEMO_TALVSAS) boot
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

# Debian packages (debian/: the library, the platform stand-ins, the development files, the tools,
# the virtual appliance, and their -dbgsym packages) in $(BUILD)/packages: dpkg-buildpackage on a
# copy of the tree in $(PKG_BUILD) (it writes beside the source folder), after installing the
# packaging tools and the build dependencies of debian/control when missing.
PKG_BUILD ?= $(BUILD)/package
PKG_DEBS   = debhelper devscripts lintian dpkg-dev
PKG_VERSION = $(shell dpkg-parsechangelog -l debian/changelog -S Version 2>/dev/null)

package-deps: deps
	@missing=""; for p in $(PKG_DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@dpkg-checkbuilddeps >/dev/null 2>&1 || { echo "installing the build dependencies of debian/control"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get build-dep -y -qq ./; }

package: package-deps
	rm -rf $(PKG_BUILD) $(BUILD)/packages
	mkdir -p $(PKG_BUILD)/talvsas-$(PKG_VERSION) $(BUILD)/packages
	@if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	  git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c 'for f; do [ -e "$$f" ] && printf "%s\0" "$$f"; done' sh | \
	    tar -c --null -T - | tar -x -C $(PKG_BUILD)/talvsas-$(PKG_VERSION); \
	else \
	  tar -c --exclude='./build*' --exclude='./obj-*' --exclude='./debian/.debhelper' . | tar -x -C $(PKG_BUILD)/talvsas-$(PKG_VERSION); \
	fi
	cd $(PKG_BUILD)/talvsas-$(PKG_VERSION) && DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" \
	  dpkg-buildpackage -us -uc -b >../build.log 2>&1 || { tail -n 60 ../build.log; exit 1; }
	mv $(PKG_BUILD)/*.deb $(PKG_BUILD)/*.buildinfo $(PKG_BUILD)/*.changes $(BUILD)/packages/
	@ls $(BUILD)/packages

# The packages as Debian judges them and as they install: lintian, hardening-check, dpkg into a
# scratch root, the installed programs and both consumers (tests/packaging/deb_test.sh).
package-test: package
	bash tests/packaging/deb_test.sh $(BUILD)/packages

# cmake --install; PREFIX and DESTDIR as usual.
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(DEMO_BUILD)
