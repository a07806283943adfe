#!/usr/bin/env bash
# Configures (once) and builds incrementally into build/. Used by test.sh and demo.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake --preset default
fi
cmake --build build --parallel "$(nproc)"
