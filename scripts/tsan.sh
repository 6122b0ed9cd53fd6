#!/usr/bin/env bash
# Second build of CI: clang with ThreadSanitizer, plain C++ kernels only (no
# x86 SIMD), warnings as errors, into build/tsan. One build serves three
# checks that each needed a build of every library of their own:
# - a second compiler accepts the whole code (every library, tamsel-dev and
#   the tests it builds) and its warnings;
# - the plain kernels stand alone, with the SIMD files left out of the
#   build, and the kernel harness checks the guard bytes around every plain
#   kernel's output (its comparisons of each SIMD kernel with the plain one,
#   and the picture and decoder tests on the plain kernels, TAMSEL_CPU=c,
#   run in the sanitizer build, several times faster than here);
# - no data race: the tests that share caches between threads (the
#   demultiplexer and GOP-index caches, the stamped file caches and
#   forget(), the verified-clip cache and the audio decoders'
#   process-wide tables, the long jobs under their JobControl with the
#   window's side on another thread) and every test of the windows'
#   headless rules (tests/app), whose models hand work
#   between the user-interface thread and playback or job threads.
# Of the other folders only the test files holding thread tests are
# compiled (into test_picked); every test ran in the sanitizer build. The
# Qt user interface is not built here. Any report fails the run.
# Usage: scripts/tsan.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
tamsel_install "${TAMSEL_BUILD_PACKAGES[@]}" "${TAMSEL_TEST_PACKAGES[@]}" clang libclang-rt-14-dev

build=${TAMSEL_TSAN_DIR:-$root/build/tsan}
jobs=${TAMSEL_JOBS:-$(nproc)}

# Tests that share state between threads, by name (a CTest regular
# expression), and the files that hold them. A test on one thread has
# nothing to race with: frame access's, the decoded-picture cache's, the
# stream-information cache's and the file-change tests start no thread
# (those caches are raced through the cache tests here and the windows'
# players); they run in the sanitizer build.
thread_tests='DemuxerCache|SplitGopWalk|GoplistCache|MpaThreads|ClipVerify.Cache|ClipStreams.AudioQuery|StampedCache|Probe.Concurrent|JobControl'
kernel_tests=(checkasm)
picked=()
for f in "$root"/tests/{foundation,audio_codec,demux,audio,access,clips,audio_track,engine}/*.cpp; do
  if grep -hoE '^ *(TEST|TEST_F|TEST_P)\( *[A-Za-z0-9_]+, *[A-Za-z0-9_]+' "$f" |
      sed -E 's/^ *[A-Z_]+\( *//; s/, */./' | grep -qE "$thread_tests"; then
    picked+=("${f#"$root"/tests/}")
  fi
done

t0=$(date +%s)
# -O1 with line tables: quick to build, enough for ThreadSanitizer reports.
# The test bodies at -O0: clang's warnings do not depend on optimisation.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DTAMSEL_SANITIZE=OFF -DTAMSEL_BENCH=OFF \
  -DTAMSEL_SIMD=OFF -DTAMSEL_WERROR="${TAMSEL_WERROR:-OFF}" -DTAMSEL_QT=OFF \
  -DTAMSEL_DRIVER_OPT=-O0 "-DTAMSEL_TEST_PICK=$(IFS=';'; echo "${picked[*]}")" > /dev/null
# Only what these tests run: their executables (test_app_<folder> for each
# folder of tests/app) and tamsel-dev.
app_tests=($(ninja -C "$build" -t targets all | sed -n 's/^\(test_app_[a-z0-9_]*\): phony$/\1/p' | sort -u))
ninja -C "$build" -j "$jobs" tamsel-dev test_picked "${kernel_tests[@]/#/test_}" "${app_tests[@]}"
echo "== clang thread-sanitizer build: $(($(date +%s) - t0)) s" >&2
if [ "${TAMSEL_PRUNE:-0}" = 1 ]; then bash "$root/scripts/prune.sh" "$build"; fi
# Share the sanitizer build's fixtures when it made them (hard links).
if [ ! -e "$build/fixtures" ] && [ -d "$root/build/asan/fixtures" ]; then
  cp -al "$root/build/asan/fixtures" "$build/fixtures"
fi
bash "$root/tests/fixtures/make.sh" "$build/fixtures"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
t0=$(date +%s)
rc=0
labels="^($(IFS='|'; echo "${kernel_tests[*]}")|app_[a-z0-9_]+)\$"
ctest -j "$jobs" --output-on-failure -L "$labels" "$@" || rc=$?
cp Testing/Temporary/LastTest.log Testing/Temporary/LastTest-kernels.log 2>/dev/null || true
# test_picked runs only the thread tests of its files (a GoogleTest filter
# made of the same names).
GTEST_FILTER="*$(sed 's/|/*:*/g' <<< "$thread_tests")*" \
  ctest -j "$jobs" --output-on-failure -L '^picked$' "$@" || rc=$?
cat Testing/Temporary/LastTest-kernels.log Testing/Temporary/LastTest.log 2>/dev/null |
  bash "$root/scripts/test_times.sh" /dev/stdin >&2 || true
echo "== clang thread-sanitizer tests: $(($(date +%s) - t0)) s" >&2
exit $rc
