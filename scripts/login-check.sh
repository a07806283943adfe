#!/usr/bin/env bash
# Proves an installed or laid-out client as a user would meet it: on the X display, starts
# velmora-service with its demo data on 127.0.0.1 and the client pointed at it, waits for the
# window "Velmora Dashboard" at 1300 x 800, types the demo user's name and password into it with
# X key events, presses Enter, and waits for the dashboard's requests (its device list and the
# meters' readings) in the service's log.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" login-check.sh VELMORA SERVICE
#   WINEPREFIX=DIR xvfb-run ... login-check.sh --wine VELMORA_EXE SERVICE
#   WINEPREFIX=DIR xvfb-run ... login-check.sh --wine --system-proxy[=pac] VELMORA_EXE SERVICE
#
# --system-proxy (with --wine) starts tinyproxy on 127.0.0.1 and sets it as the system's proxy in
# the prefix, as Internet Options writes it (HKCU\Software\Microsoft\Windows\CurrentVersion\
# Internet Settings: ProxyEnable, ProxyServer, and Connections\DefaultConnectionSettings, the one
# of the three that Wine's WinHTTP reads); the client is pointed at https://localhost:PORT (Qt
# sends loopback addresses direct whatever the settings say), and the login must go through the
# proxy's tunnel. --system-proxy=pac names a PAC script instead (served on 127.0.0.1 by
# python3's http.server), which sends localhost to the proxy.
#
# With --wine the client is a Windows program run by Wine in the prefix WINEPREFIX, which the
# caller has made (scripts/windows/wine-prefix.sh), with nothing on WINEPATH: the program's folder
# must hold everything it loads. VELMORA_LOGIN_SCREENSHOT=FILE keeps a PNG of the logged-in
# window.
#
# Last, the service is stopped, so that the client writes on its standard output (what its
# requests met); then its log file must be where --help says (Linux: under XDG_DATA_HOME,
# which the check points into its own folder; Wine: the prefix's %LOCALAPPDATA%), with the line
# that starts each run and every line the client wrote on its standard output, each after its
# time stamp, and neither the demo user's password nor anything like a token of the service's
# (64 hexadecimal digits).
#
# VELMORA_LOGIN_FIT=1 is the check for a screen that does not hold the window at its full size
# (a small or scaled screen): the window must lie inside the screen in 1300 x 800's proportions,
# and the fields and "Acceder" are clicked where they are drawn, at the window's scale.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine= system_proxy=
if [[ ${1:-} == --wine ]]; then
  wine=1
  shift
fi
if [[ ${1:-} == --system-proxy || ${1:-} == --system-proxy=pac ]]; then
  [[ -n $wine ]] || { echo "--system-proxy goes with --wine" >&2; exit 2; }
  system_proxy=server
  [[ $1 == --system-proxy=pac ]] && system_proxy=pac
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
  [[ -s ${work:-}/client.err ]] && { echo "--- client errors" >&2; tail -n 20 "$work/client.err" >&2; }
  [[ -s ${work:-}/proxy.log ]] && { echo "--- proxy log" >&2; tail -n 20 "$work/proxy.log" >&2; }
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

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 100); do
    (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing listens on port $1"
}

if [[ -n $system_proxy ]]; then
  # A free port, taken a moment later by the proxy.
  proxy_port=$(free_port)
  printf 'Port %s\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\nAllow 127.0.0.1\n' \
    "$proxy_port" >"$work/proxy.conf"
  tinyproxy -d -c "$work/proxy.conf" >"$work/proxy.log" 2>&1 &
  pids+=($!)
  wait_for_port "$proxy_port"
  settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
  server="127.0.0.1:$proxy_port"
  wine reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
  wine reg add "$settings" /v ProxyServer /t REG_SZ /d "$server" /f >/dev/null 2>&1
  # The binary form: version 0x46, a counter, flags (1 direct, 2 proxy), then the proxy, the
  # bypass list and the PAC address, each a little-endian length and its bytes.
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }
  hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
  if [[ $system_proxy == pac ]]; then
    mkdir "$work/pac"
    printf 'function FindProxyForURL(url, host) {\n  return host == "localhost" ? "PROXY %s" : "DIRECT";\n}\n' \
      "$server" >"$work/pac/proxy.pac"
    pac_port=$(free_port)
    python3 -m http.server "$pac_port" --bind 127.0.0.1 --directory "$work/pac" \
      >"$work/pac.log" 2>&1 &
    pids+=($!)
    wait_for_port "$pac_port"
    pac="http://127.0.0.1:$pac_port/proxy.pac"
    wine reg add "$settings" /v AutoConfigURL /t REG_SZ /d "$pac" /f >/dev/null 2>&1
    # Flags 1 direct, 4 the PAC script; no proxy, no bypass list, the script's address.
    blob="46000000$(le32 0)$(le32 5)$(le32 0)$(le32 0)$(le32 ${#pac})$(hex "$pac")"
  else
    blob="46000000$(le32 0)$(le32 3)$(le32 ${#server})$(hex "$server")$(le32 0)$(le32 0)"
  fi
  wine reg add "$settings\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f \
    >/dev/null 2>&1
  wineserver --wait
  url=${url/127.0.0.1/localhost}
  echo "The system's proxy is tinyproxy at $server${pac:+, named by the PAC script $pac};" \
    "the service is $url."
fi

if [[ -n $wine ]]; then
  wine "$client" --service "$url" --ca-cert "$(winepath -w "$certs/ca.pem")" \
    >"$work/client.log" 2>"$work/client.err" &
else
  XDG_DATA_HOME=$work/data "$client" --service "$url" --ca-cert "$certs/ca.pem" \
    >"$work/client.log" 2>"$work/client.err" &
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
check_log_file() {
  local file
  if [[ -n $wine ]]; then
    file=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Velmora/Velmora Dashboard/velmora.log' \
      2>/dev/null | head -n 1)
  else
    file="$work/data/Velmora/Velmora Dashboard/velmora.log"
  fi
  [[ -n $file && -s $file ]] || fail "the client wrote no log file in its local data folder"
  local stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}(Z|[+-][0-9]{2}:[0-9]{2}) \[[0-9]+\] '
  grep -Eq "${stamp}Velmora Dashboard [0-9.]+ started\$" "$file" ||
    fail "the log file $file has no time-stamped line for this run"
  local line lines=0
  while IFS= read -r line; do
    [[ -n $line ]] || continue
    grep -Fq -- " $line" "$file" || fail "the log file lacks the client's line \"$line\""
    lines=$((lines + 1))
  done < <(tr -d '\r' <"$work/client.log")
  ! grep -Fq -- "${VELMORA_DEMO_PASSWORD:-velmora-demo}" "$file" ||
    fail "the log file holds the demo user's password"
  ! grep -Eq '[0-9a-fA-F]{64}' "$file" || fail "the log file holds something like a token"
  echo "The log file ${file#"$work"/} holds this run's start, the $lines lines of the client's" \
    "output, and no password or token."
}

if [[ -n $system_proxy ]]; then
  grep -q "CONNECT ${url#https://} " "$work/proxy.log" ||
    fail "the login did not go through the system's proxy"
  echo "Through the system's proxy: $(grep -c "CONNECT ${url#https://} " "$work/proxy.log") tunnels."
fi

if [[ -n ${VELMORA_LOGIN_SCREENSHOT:-} ]]; then
  sleep 4
  import -window "$window" "$VELMORA_LOGIN_SCREENSHOT"
  echo "Screenshot: $VELMORA_LOGIN_SCREENSHOT"
fi

kill "${pids[0]}" 2>/dev/null || true
for _ in $(seq 300); do
  [[ -s $work/client.log ]] && break
  sleep 0.1
done
[[ -s $work/client.log ]] || fail "the client wrote nothing within 30 s of the service's end"
sleep 1
check_log_file
