#!/usr/bin/env bash
# Installs what is missing, builds and starts the release application once
# (with the default compiler, as scripts/start.sh does), runs the unit tests
# in that release build, then builds everything with AddressSanitizer and
# UBSan and runs every test (unit, integration, ui and the bounded fuzz
# runs). Arguments go to the last ctest. Ends with the list of skipped tests
# and their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# Compiler cache hits across clones of the repository (CI builds a fresh one).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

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
exit "$status"
