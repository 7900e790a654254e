#!/usr/bin/env bash
# Installs what is missing, builds the release configuration of the
# application and pbxtool (only those: nothing else in the tree can keep the
# application from starting) and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarvelo-divozuved pbxtool
exec build/release/bin/tarvelo-divozuved "$@"
