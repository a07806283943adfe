#!/usr/bin/env bash
# Proves an installed or laid-out client as a user would meet it: on the X display, starts
# velmora-service with its demo data on 127.0.0.1 and the client pointed at it, waits for the
# window "Velmora Dashboard" at 1300 x 800, types the demo user's name and password into it with
# X key events, presses Enter, and waits for the dashboard's requests (its device list and the
# meters' readings) in the service's log.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" login-check.sh VELMORA SERVICE
#   WINEPREFIX=DIR xvfb-run ... login-check.sh --wine VELMORA_EXE SERVICE
#
# With --wine the client is a Windows program run by Wine in the prefix WINEPREFIX, which the
# caller has made (scripts/windows/wine-prefix.sh), with nothing on WINEPATH: the program's folder
# must hold everything it loads. VELMORA_LOGIN_SCREENSHOT=FILE keeps a PNG of the logged-in
# window.
#
# VELMORA_LOGIN_FIT=1 is the check for a screen that does not hold the window at its full size
# (a small or scaled screen): the window must lie inside the screen in 1300 x 800's proportions,
# and the fields and "Acceder" are clicked where they are drawn, at the window's scale.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=
if [[ ${1:-} == --wine ]]; then
  wine=1
  shift
fi
client=$1 service=$2
certs=$root/tests/support/certs
title="Velmora Dashboard"
: "${DISPLAY:?no X display: run under xvfb-run}"
if [[ -n $wine ]]; then
  : "${WINEPREFIX:?set WINEPREFIX to the folder of a new Wine prefix}"
  export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
  unset WINEPATH
fi

fail() {
  echo "Login check failed: $*" >&2
  [[ -s ${work:-}/service.log ]] && { echo "--- service log" >&2; tail -n 20 "$work/service.log" >&2; }
  [[ -s ${work:-}/client.log ]] && { echo "--- client output" >&2; tail -n 20 "$work/client.log" >&2; }
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -z $wine ]] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$service" --listen 127.0.0.1:0 --cert "$certs/server.pem" --key "$certs/server.key" \
  --db :memory: --demo >"$work/service.out" 2>"$work/service.log" &
pids+=($!)
url=
for _ in $(seq 100); do
  url=$(sed -n '1s/^Listening on //p' "$work/service.out")
  [[ -n $url ]] && break
  sleep 0.1
done
[[ -n $url ]] || fail "the service did not start"

if [[ -n $wine ]]; then
  wine "$client" --service "$url" --ca-cert "$(winepath -w "$certs/ca.pem")" \
    >"$work/client.log" 2>&1 &
else
  "$client" --service "$url" --ca-cert "$certs/ca.pem" >"$work/client.log" 2>&1 &
fi
pids+=($!)

window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "no window \"$title\" was mapped within a minute"
geometry=$(xwininfo -id "$window")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
if [[ -n ${VELMORA_LOGIN_FIT:-} ]]; then
  left=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$geometry")
  top=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$geometry")
  screen=$(xwininfo -root)
  screen_width=$(awk '/^ *Width:/ { print $2 }' <<<"$screen")
  screen_height=$(awk '/^ *Height:/ { print $2 }' <<<"$screen")
  ((left >= 0 && top >= 0 && left + width <= screen_width && top + height <= screen_height)) ||
    fail "the window ($width x $height at $left,$top) is not inside the screen" \
      "($screen_width x $screen_height)"
  ((width * 800 / 1300 - height <= 1 && height - width * 800 / 1300 <= 1)) ||
    fail "the window is $width x $height, not in 1300 x 800's proportions"
  echo "The window \"$title\" is mapped at $width x $height at $left,$top, inside the" \
    "$screen_width x $screen_height screen."
else
  [[ $width == 1300 && $height == 800 ]] || fail "the window is $width x $height, not 1300 x 800"
  echo "The window \"$title\" is mapped at $width x $height."
fi

# The login screen opens with the user-name field focused; Tab leads to the password and Enter
# presses "Acceder".
sleep 2
xdotool windowfocus --sync "$window"
if [[ -n ${VELMORA_LOGIN_FIT:-} ]]; then
  # Where the login screen draws its fields and "Acceder", in the window's logical pixels (the
  # middle of each), at the window's scale.
  click() {
    xdotool mousemove --sync "$((left + $1 * width / 1300))" "$((top + $2 * width / 1300))" \
      click 1
    sleep 0.5
  }
  click 650 409
  xdotool type --delay 50 demo
  click 650 470
  xdotool type --delay 50 "${VELMORA_DEMO_PASSWORD:-velmora-demo}"
  click 650 531
else
  xdotool type --delay 50 demo
  xdotool key Tab
  xdotool type --delay 50 "${VELMORA_DEMO_PASSWORD:-velmora-demo}"
  xdotool key Return
fi

logged_in=
for _ in $(seq 300); do
  if grep -q '^POST /api/login 200' "$work/service.log" &&
    grep -q '^POST /list_devices 200' "$work/service.log" &&
    grep -q '^POST /get_data 200' "$work/service.log"; then
    logged_in=1
    break
  fi
  sleep 0.1
done
[[ -n $logged_in ]] || fail "the demo user's dashboard did not load within 30 s"
echo "Logged in: the service answered the login, the device list and the meters' readings."

if [[ -n ${VELMORA_LOGIN_SCREENSHOT:-} ]]; then
  sleep 4
  import -window "$window" "$VELMORA_LOGIN_SCREENSHOT"
  echo "Screenshot: $VELMORA_LOGIN_SCREENSHOT"
fi
