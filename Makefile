# Quarn's two commands: `make run` and `make test`. Every package the project needs is
# installed here, so a fresh Debian machine (as root) needs nothing else.

PACKAGES := cmake make gcc g++ pkg-config libgtest-dev libbenchmark-dev \
            libglfw3-dev libgl-dev libgl1-mesa-dri libstb-dev zlib1g-dev \
            libcurl4-openssl-dev ca-certificates liblz4-dev lz4 \
            fonts-dejavu-core python3 python3-fonttools \
            xvfb xauth xdotool x11-xkb-utils x11-utils x11-apps libx11-dev libnotify-bin openssl \
            clang libclang-rt-14-dev binutils ripgrep tcc util-linux diffutils
JOBS := $(shell nproc)
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Test builds keep assertions on.
CMAKE_TEST := -DCMAKE_BUILD_TYPE=Debug
# Configuring and building use /tmp for their scratch files: with a quote in TMPDIR, CMake's
# compiler check loses the system's library folders and no package is found. The tests keep
# the user's TMPDIR.
CMAKE := env TMPDIR=/tmp cmake

# A clone whose path holds one of these characters cannot build, so say so before anything
# runs. CMake's generated Makefiles escape blanks and "$" in paths but not ':', '|' or a
# tab, which make then reads as a rule, the start of order-only prerequisites and a break
# between names. CMake itself reads '\' as a folder separator, ';' as a list separator and
# a line break as the end of a path; it refuses '#', '<' and '>' in the path of a file the
# build makes; its compiler check cannot parse a path with '"', and loses the system's
# library folders on '[' or ']', so that no package is found. The compiler reads a carriage
# return in a source file's path, in __FILE__, as the end of a line.
define newline


endef
hash_sign := \#
nothing :=
tab_sign := $(nothing)	$(nothing)
carriage_return := $(shell printf '\r')
refuse_path_with = $(error Quarn cannot be built in '$(CURDIR)': its path holds $(1), which $(2). Clone Quarn into a folder whose path holds none of : | \ ; $(hash_sign) < > " [ ] and no tab, carriage return or line break)
ifneq (,$(findstring :,$(CURDIR)))
    $(call refuse_path_with,':',the build's generated Makefiles read as a rule)
endif
ifneq (,$(findstring |,$(CURDIR)))
    $(call refuse_path_with,'|',the build's generated Makefiles read as the start of order-only prerequisites)
endif
ifneq (,$(findstring $(tab_sign),$(CURDIR)))
    $(call refuse_path_with,a tab,the build's generated Makefiles read as a break between names)
endif
ifneq (,$(findstring \,$(CURDIR)))
    $(call refuse_path_with,'\',CMake reads as a folder separator)
endif
ifneq (,$(findstring ;,$(CURDIR)))
    $(call refuse_path_with,';',CMake reads as a list separator)
endif
ifneq (,$(findstring $(newline),$(CURDIR)))
    $(call refuse_path_with,a line break,CMake reads as the end of the path)
endif
ifneq (,$(findstring $(carriage_return),$(CURDIR)))
    $(call refuse_path_with,a carriage return,the compiler reads as the end of a line in __FILE__)
endif
ifneq (,$(findstring $(hash_sign),$(CURDIR)))
    $(call refuse_path_with,'$(hash_sign)',CMake refuses in the path of a file the build makes)
endif
ifneq (,$(findstring <,$(CURDIR)))
    $(call refuse_path_with,'<',CMake refuses in the path of a file the build makes)
endif
ifneq (,$(findstring >,$(CURDIR)))
    $(call refuse_path_with,'>',CMake refuses in the path of a file the build makes)
endif
ifneq (,$(findstring ",$(CURDIR)))
    $(call refuse_path_with,'"',CMake's compiler check cannot parse)
endif
ifneq (,$(findstring [,$(CURDIR)))
    $(call refuse_path_with,'[',makes CMake's compiler check lose the system's library folders: no package is found)
endif
ifneq (,$(findstring ],$(CURDIR)))
    $(call refuse_path_with,']',makes CMake's compiler check lose the system's library folders: no package is found)
endif

.PHONY: all deps build test asan-build test-asan test-malloc test-tsan test-plain test-fuzz test-seeds fuzz-compiler run bench clean

# Runs a command with every scratch file of the run in one folder of its own, removed at the
# end whatever the outcome, a stop signal included: two runs at once never meet, and none
# leaves files behind. Others may search it: some tests run as an unprivileged user. Tests
# that need a folder outside it make it in a second folder of the run, in /tmp
# (QUARN_TEST_SHARED_FOLDER), removed with the first, so that a test ended at ctest's time
# limit leaves nothing there either: in a run of root's, whose tests drop to the user
# nobody, who may not reach a TMPDIR below a home of mode 0700; and where TMPDIR holds a
# character that PATH, CMake or make read as their own (scratch.h). Other runs put nothing
# there themselves, though GoogleTest writes the output of each death test to /tmp, which
# no setting moves. A stop signal to the whole group can end the reader of the pipe make's
# output goes into: the shell ignores SIGPIPE, or the notice it writes of the stopped
# command would end it before the EXIT trap; what it runs gets the signal's usual end back.
in_scratch_folder = d=; s=; trap 'rm -rf $${d:+"$$d"} $${s:+"$$s"}' EXIT; \
    trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM; trap '' PIPE; \
    d=$$(mktemp -d "$${TMPDIR:-/tmp}/quarn-run.XXXXXX" 2>/dev/null) && chmod 711 "$$d" || { \
        echo "The tests need a folder of their own in '$${TMPDIR:-/tmp}' (TMPDIR), where none can be made: set TMPDIR to a folder you may write." >&2; \
        exit 1; }; \
    [ -w /tmp ] || { echo "The tests need /tmp writable whatever TMPDIR says: GoogleTest keeps there what a death test writes." >&2; exit 1; }; \
    unset QUARN_TEST_SHARED_FOLDER; shared=; [ "$$(id -u)" = 0 ] && shared=root; \
    case "$$d" in *[]\;[$(hash_sign)\\\|:\<\>]* | *"$(tab_sign)"*) shared=TMPDIR;; esac; \
    if [ -n "$$shared" ]; then \
        s=$$(mktemp -d /tmp/quarn-run-shared.XXXXXX 2>/dev/null) && chmod 711 "$$s" || { \
            echo "The tests need a folder in /tmp that every user may search ($$([ $$shared = root ] && echo "the run is root's" || echo "for what TMPDIR's path cannot hold")), and none can be made there." >&2; \
            exit 1; }; \
        export QUARN_TEST_SHARED_FOLDER=$$s; \
    fi; \
    export TMPDIR=$$d; (trap - PIPE; $(1))

# A text as one shell word, whatever it holds: the clone's folder may hold blanks or quotes.
shell_word = '$(subst ','\'',$(1))'

# Names each test case GoogleTest skipped in the logs given, once, with the file, line and
# reason it gave: ctest runs a whole suite as one test, which passes when some of its cases
# were skipped, and a skip must not read as a pass.
name_skipped_cases = awk '/^\[ RUN      \] / { where = ""; why = ""; taking = 0; next }; \
    /^.+:[0-9]+: Skipped$$/ { where = $$0; sub(/: Skipped$$/, "", where); sub(/.*\//, "", where); why = ""; taking = 1; next }; \
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$$/ { taking = 0; entry = "  " $$4 " (" where "): " (why == "" ? "no reason given" : why); \
        if (!(entry in seen)) { seen[entry] = 1; n++; skipped[n] = entry }; next }; \
    taking { why = why (why == "" ? "" : " ") $$0 }; \
    END { if (n == 0) { print "No test case was skipped."; exit }; \
          print n " test case" (n == 1 ? " was" : "s were") " skipped, not passed:"; \
          for (i = 1; i <= n; i++) print skipped[i] }'

# Runs ctest with the arguments given, then names the cases it skipped; ends as ctest did.
ctest_naming_skips = ctest $(1); status=$$?; $(name_skipped_cases) Testing/Temporary/LastTest.log; exit $$status

# Leaks that are none of Quarn's, which LeakSanitizer must not count: ctest's runs add them
# to each suite (tests/discover_suites.cmake); this is for the programs run without ctest.
leak_suppressions = suppressions=$(call shell_word,$(CURDIR)/tests/leak_suppressions.txt); \
    export LSAN_OPTIONS="$${LSAN_OPTIONS:+$$LSAN_OPTIONS:}suppressions=\"$$suppressions\""

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" != 0 ]; then \
	        echo "Missing packages:$$missing"; \
	        echo "Run 'make deps' as root (or install them with apt-get) and try again."; \
	        exit 1; \
	    fi; \
	    echo "Installing:$$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -qq && apt-get install -y -qq $$missing >/dev/null || exit 1; \
	fi

build: deps
	$(CMAKE) -S . -B build $(CMAKE_COMMON) -DQUARN_TESTS=OFF >/dev/null
	$(CMAKE) --build build -j $(JOBS)

# The suite runs four ways: ASan+UBSan over the program's own allocators, ASan+UBSan with
# the allocators routed to malloc (the same build, QUARN_SYSTEM_ALLOCATOR=1), the thread
# tests under TSan, and the suites that need no X server without sanitizers; then the fuzz
# targets. Each step builds only what it runs.
test: deps test-asan test-malloc test-tsan test-plain test-fuzz
	@echo "All test builds passed."

asan-build:
	$(CMAKE) -S . -B build-asan $(CMAKE_TEST) -DQUARN_SANITIZE=address,undefined >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)

test-asan: asan-build
	cd build-asan && $(call in_scratch_folder,$(call ctest_naming_skips,--output-on-failure -j $(JOBS)))

test-malloc: asan-build
	cd build-asan && $(call in_scratch_folder,export QUARN_SYSTEM_ALLOCATOR=1; $(call ctest_naming_skips,--output-on-failure -j $(JOBS)))

test-tsan:
	$(CMAKE) -S . -B build-tsan $(CMAKE_TEST) -DQUARN_SANITIZE=thread >/dev/null
	$(CMAKE) --build build-tsan -j $(JOBS) --target quarn_thread_tests
	cd build-tsan && $(call in_scratch_folder,$(call ctest_naming_skips,--output-on-failure -j $(JOBS) -R Threads))

# Without sanitizers, as the program ships: a test that leans on a sanitizer's ways (its
# handler ending a process, its checks standing in for the program's own) fails here. The
# suites that start an X server are left out: they take the most time, and what they test
# the runs above cover.
test-plain:
	$(CMAKE) -S . -B build-plain $(CMAKE_TEST) -DQUARN_SANITIZE= >/dev/null
	$(CMAKE) --build build-plain -j $(JOBS)
	cd build-plain && $(call in_scratch_folder,$(call ctest_naming_skips,--output-on-failure -j $(JOBS) -LE x))

# Fuzz targets are built by clang with libFuzzer and run over a fixed number of inputs from a
# fixed seed; QUARN_TEST_SEED=any draws a fresh seed and keeps what it finds in build-fuzz.
test-fuzz:
	$(CMAKE) -S . -B build-fuzz $(CMAKE_TEST) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DQUARN_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
	$(CMAKE) --build build-fuzz -j $(JOBS) --target quarn_fuzz_targets
	cd build-fuzz && $(call in_scratch_folder,ctest --output-on-failure -j $(JOBS) -R Fuzz)

# The tests that draw random cases, each run SEED_ROUNDS times with a fresh seed (the suite
# keeps a fixed one per test). A failure names its seed; QUARN_TEST_SEED=<seed> replays it.
SEED_ROUNDS := 5
test-seeds: deps asan-build
	@cd build-asan && $(call in_scratch_folder,$(leak_suppressions); failed=0; for round in $$(seq $(SEED_ROUNDS)); do \
	    while read -r test; do \
	        [ -n "$$test" ] || continue; \
	        program="$${test% --gtest_filter=*}"; filter="$${test##* --gtest_filter=}"; \
	        QUARN_TEST_SEED=any "$$program" --gtest_filter="$$filter" >"$$TMPDIR/seeded.log" 2>&1 || { failed=1; cat "$$TMPDIR/seeded.log"; }; \
	        cat "$$TMPDIR/seeded.log" >>"$$TMPDIR/all_seeded.log"; \
	    done < seeded_tests.txt; \
	done; $(name_skipped_cases) "$$TMPDIR/all_seeded.log"; \
	[ $$failed = 0 ] && echo "Every seeded test passed $(SEED_ROUNDS) fresh seeds."; [ $$failed = 0 ])

# Random programs for SECONDS seconds (600 unless given), each compiled and run, evaluated
# directly and built as C by gcc: every draw that differs is printed with its seed and program.
SECONDS ?= 600
fuzz-compiler: deps
	$(CMAKE) -S . -B build-asan $(CMAKE_TEST) -DQUARN_SANITIZE=address,undefined >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS) --target compiler_amd64_tests
	$(leak_suppressions); QUARN_FUZZ_SECONDS=$(SECONDS) build-asan/bin/compiler_amd64_tests \
	    --gtest_filter=RandomPrograms.MatchTheirEvaluationAndTheirCTwin

# The editor on this project's README: in a window on the display, or without one under
# Xvfb for a few seconds, leaving a screenshot as a PNG. SIGTERM shuts the editor down as
# closing its window does, so it writes its log; the X server stays until it has.
RUN_SECONDS := 8
run: build
	@if [ -n "$$DISPLAY" ]; then \
	    build/bin/quarn $(call shell_word,$(CURDIR)/README.md); \
	else \
	    echo "No X display: starting the editor under Xvfb for $(RUN_SECONDS) seconds."; \
	    rm -f build/screenshot.xwd build/screenshot.png; \
	    xvfb-run -a -s "-screen 0 1280x800x24" sh -c 'build/bin/quarn "$$1" & pid=$$!; sleep $(RUN_SECONDS); \
	        xwd -root -silent > build/screenshot.xwd; kill $$pid; wait $$pid' sh $(call shell_word,$(CURDIR)/README.md); \
	    if [ -s build/screenshot.xwd ] && python3 tools/xwd_to_png.py build/screenshot.xwd build/screenshot.png; then \
	        rm -f build/screenshot.xwd; echo "Screenshot saved as build/screenshot.png."; \
	    else echo "No screenshot could be taken."; fi; \
	fi

bench: deps
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF -DQUARN_BENCH=ON >/dev/null
	$(CMAKE) --build build-bench -j $(JOBS)
	@$(call in_scratch_folder,for b in build-bench/bin/bench_*; do [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done; true)

clean:
	rm -rf build build-asan build-tsan build-plain build-fuzz build-bench
