#!/usr/bin/env bash
# CPU per request of a Windows benchmark under Wine, the program and wineserver together: runs
#   bench/wine_cost.sh TEMPLATE_PREFIX PROGRAM.exe [ARGUMENT...]
# in a copy of a prefix made by scripts/windows/wine-prefix.sh, with a wineserver of its own
# started first, whose process id the program is given (--watch-pid) so that it reads the
# server's CPU from /proc itself, over the same requests as its own. Needs a display (xvfb-run)
# and WINEPATH set to Qt's, OpenSSL's and the MinGW runtime's folders, as scripts/windows.sh sets.
# With VELMORA_WINE_SERVER_LOG=FILE the server's requests are logged there (wineserver --debug),
# to count the round trips.
set -euo pipefail
# shellcheck source=wine_server.sh
source "$(dirname "$0")/wine_server.sh"
wine_private_server "$1"
shift
WINEDEBUG=-all wine "$@" --watch-pid "$wine_server_pid"
if [[ -n ${VELMORA_WINE_SERVER_LOG:-} ]]; then
  # The program's process id in the server's log: the one whose requests are its own.
  echo "program: $(grep -o '^[0-9a-f]*: init_first_thread' "$VELMORA_WINE_SERVER_LOG" | tail -n1)" >&2
fi
