#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the
# application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
app=build/release/bin/tarvelo-divozuved
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the libraries, pbxtool and the tests in build/release."
echo "The application window is not part of this build yet, so there is nothing to start."
