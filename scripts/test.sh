#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan,
# and runs every test (unit, integration, ui and the bounded fuzz runs).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --preset asan -j "$jobs" "$@"
