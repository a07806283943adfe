#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test. Exit code 0 only when all passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure --timeout 300 -j "$(nproc)"
