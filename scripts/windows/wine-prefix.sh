#!/usr/bin/env bash
# Makes a new Wine prefix in DIR (removing what was there), with no .NET or HTML engine to offer,
# and waits until Wine has finished setting it up.
#   scripts/windows/wine-prefix.sh DIR
set -euo pipefail
prefix=$1
rm -rf "$prefix"
started=$SECONDS
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot --init \
  >/dev/null 2>&1
WINEPREFIX=$prefix wineserver --wait
echo "A new Wine prefix in $((SECONDS - started)) s: $prefix"
