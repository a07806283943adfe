#!/usr/bin/env bash
# Builds a configured tree with CMAKE_COMPILE_WARNING_AS_ERROR=ON (as the mingw preset and
# scripts/package.sh configure it), so that a compiler warning fails it, and fails on a warning
# of the linker or the build's other tools too; the build's log stays in the tree and its errors or
# warnings go to standard error.
#   scripts/build-checked.sh BUILD_DIR WHAT      WHAT names the build in messages
set -euo pipefail
build=$1 what=$2
buildlog=$build/build.log
# A tree configured before the setting gets it here.
cmake -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$build" >/dev/null
if ! cmake --build "$build" --parallel "$(nproc)" >"$buildlog" 2>&1; then
  grep -E 'error|Error' -A5 "$buildlog" | head -n 80 >&2
  echo "$what failed; its log is $buildlog" >&2
  exit 1
fi
if grep -q 'warning:' "$buildlog"; then
  grep 'warning:' "$buildlog" >&2
  echo "$what has warnings; its log is $buildlog" >&2
  exit 1
fi
