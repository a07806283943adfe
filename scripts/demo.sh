#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh
exec build/src/velmora "$@"
