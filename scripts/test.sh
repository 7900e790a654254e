#!/usr/bin/env bash
# Installs what is missing, checks that the includes of the application
# point down its layers and that every file compiles on its own (not only in
# the presets' unity batches), builds and starts the release application
# once (with the default compiler, as scripts/start.sh does), runs the unit
# tests in that release build, then builds everything with AddressSanitizer
# and UBSan and runs every test (unit, integration, ui and the bounded fuzz
# runs). Arguments go to the last ctest. Ends with the list of skipped tests
# and their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# Compiler cache hits across clones of the repository (CI builds a fresh one).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# A failed check fails the run at its end, after the tests.
checks=0
scripts/check-layers.sh || checks=1
# Every file compiled on its own: a syntax-only pass of every file, which
# costs about four times the processor time of compiling the same files in
# unity batches. It runs at the lowest priority beside the builds and the
# tests, on the processor time they leave (the tests wait for outside
# programs much of theirs), and the run waits for it at its end.
mkdir -p build
setsid --wait nice -n 19 scripts/check-standalone.sh "$jobs" >build/standalone-check.log 2>&1 &
standalone=$!
trap 'kill -- "-$standalone" 2>/dev/null || true' EXIT

# What scripts/start.sh builds and starts: offscreen in a fresh HOME it must
# show the index window and end cleanly on SIGTERM.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target tarvelo-divozuved pbxtool
ctest --preset release -R '^app\.'

# The unit tests once more with the compiler and optimisation of the shipped
# build: faults such as an unspecified evaluation order show only there.
cmake --build --preset release -j "$jobs" --target unit-tests
rm -rf build/release/test-results
ctest --preset release -j "$jobs" -L unit

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
rm -rf build/asan/test-results
status=0
ctest --preset asan -j "$jobs" "$@" || status=$?
scripts/skipped-tests.sh build/release/test-results build/asan/test-results
wait "$standalone" || checks=1
trap - EXIT
cat build/standalone-check.log
if [ "$checks" -ne 0 ]; then
  echo "The include checks failed: see the start of this run."
  status=1
fi
exit "$status"
