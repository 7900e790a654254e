#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan,
# and runs every test (unit, integration, ui and the bounded fuzz runs).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# Compiler cache hits across clones of the repository (CI builds a fresh one).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --preset asan -j "$jobs" "$@"
