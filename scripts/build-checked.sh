#!/usr/bin/env bash
# Builds a configured tree and fails on any error or compiler warning, with the build's log in
# the tree and its errors or warnings on standard error.
#   scripts/build-checked.sh BUILD_DIR WHAT      WHAT names the build in messages
set -euo pipefail
build=$1 what=$2
buildlog=$build/build.log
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
