#!/usr/bin/env bash
# Runs a command with Wine's server and services already up in WINEPREFIX on the X display, and
# stops them afterwards. Wine starts its services (explorer, plugplay, winedevice...) with the
# first program it runs, and they inherit that program's standard output and error: under CTest,
# whose tests are read through pipes, the first test would then never seem to end. Started here,
# they hold nothing of the command's.
#
#   WINEPREFIX=DIR xvfb-run ... wine-session.sh COMMAND [ARGUMENT...]
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
: "${DISPLAY:?no X display: run under xvfb-run}"
wineserver --persistent
wine cmd /c exit </dev/null >/dev/null 2>&1
status=0
"$@" || status=$?
wineserver --kill 2>/dev/null || true
exit "$status"
