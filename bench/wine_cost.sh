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
template=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-cost.XXXXXX")
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver --kill 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$template" "$WINEPREFIX"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ -n ${VELMORA_WINE_SERVER_LOG:-} ]]; then
  wineserver --persistent=60 --foreground --debug=1 2>"$VELMORA_WINE_SERVER_LOG" &
else
  wineserver --persistent=60
fi
# The server of this prefix works in a folder named after the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
pid=
for _ in $(seq 100); do
  for candidate in $(pgrep -x 'wineserver(64)?' || true); do
    if [[ $(readlink "/proc/$candidate/cwd" 2>/dev/null) == */"$server_dir" ]]; then
      pid=$candidate
    fi
  done
  [[ -n $pid ]] && break
  sleep 0.1
done
[[ -n $pid ]] || { echo "wine_cost.sh: no wineserver for $WINEPREFIX" >&2; exit 1; }
# Everything Wine starts on its own comes up before the measured requests.
WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
WINEDEBUG=-all wine "$@" --watch-pid "$pid"
if [[ -n ${VELMORA_WINE_SERVER_LOG:-} ]]; then
  # The program's process id in the server's log: the one whose requests are its own.
  echo "program: $(grep -o '^[0-9a-f]*: init_first_thread' "$VELMORA_WINE_SERVER_LOG" | tail -n1)" >&2
fi
