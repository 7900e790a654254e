#!/usr/bin/env bash
# Installs what is missing, builds and starts the release application once
# (with the default compiler, as scripts/start.sh does), then builds
# everything with AddressSanitizer and UBSan and runs every test (unit,
# integration, ui and the bounded fuzz runs). Arguments go to the last ctest.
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

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" "$@"
