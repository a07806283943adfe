#!/usr/bin/env bash
# Runs the client as assistive technology meets it: a private D-Bus session with its own AT-SPI
# bus, an Xvfb display, the local service with its demo data, and the client on the xcb platform
# with Qt's AT-SPI bridge forced on. Then the pyatspi driver (atspi_client.py) talks to the
# client over AT-SPI alone, from outside the process.
#
#   tests/atspi/run.sh CLIENT SERVICE [DRIVER ARGUMENTS...]
#
# VELMORA_ATSPI_SCREEN sets the display's size (WIDTHxHEIGHT, 1920x1080 unless told), and
# VELMORA_ATSPI_WM=icewm starts that window manager, whose taskbar takes the bottom of the screen,
# before the client. VELMORA_ATSPI_DRIVER names the driver beside this script (atspi_client.py
# unless told; screen_fit.py checks that every screen lies on the display). The client gets
# this script's environment, QT_SCALE_FACTOR included.
#
# Everything started here is stopped at the end, by its own process id.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 CLIENT SERVICE [driver arguments...]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
# Debian's own interpreter, which has the pyatspi bindings (another python3 may come first on
# the PATH).
python=${VELMORA_ATSPI_PYTHON:-/usr/bin/python3}
certs=$(cd "$here/../support/certs" && pwd)

# The session bus comes first: everything below runs inside it, and it ends with this script.
if [[ -z ${VELMORA_ATSPI_IN_SESSION:-} ]]; then
  for tool in dbus-run-session Xvfb "$python" /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" > /dev/null; then
      echo "missing: $tool (Debian: dbus, xvfb, at-spi2-core, python3-pyatspi)" >&2
      exit 1
    fi
  done
  export VELMORA_ATSPI_IN_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

client=$1
service=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-atspi.XXXXXX")
pids=()
stop_all() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

source "$here/../support/x_display.sh"
start_xvfb "${VELMORA_ATSPI_SCREEN:-1920x1080}"

if [[ -n ${VELMORA_ATSPI_WM:-} ]]; then
  start_window_manager "$VELMORA_ATSPI_WM"
fi

# The accessibility bus of this session, announced on the session bus as org.a11y.Bus.
/usr/libexec/at-spi-bus-launcher --launch-immediately > "$work/bus.log" 2>&1 &
pids+=($!)
if ! wait_until 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2> /dev/null | grep -q "boolean true"' 300; then
  echo "The AT-SPI bus did not start:" >&2
  cat "$work/bus.log" >&2
  exit 1
fi

# The service's clock reads 23:05 tonight: the meters are at night, for the journey's alert.
"$service" --listen 127.0.0.1:0 --cert "$certs/server.pem" --key "$certs/server.key" \
  --db :memory: --demo --clock-start "$(date +%Y-%m-%d)T23:05:00" \
  > "$work/service.out" 2> "$work/service.log" &
pids+=($!)
if ! wait_until '[[ -n $(sed -n "1s/^Listening on //p" "$work/service.out" 2> /dev/null) ]]' 300; then
  echo "The service did not start:" >&2
  cat "$work/service.log" >&2
  exit 1
fi
url=$(sed -n '1s/^Listening on //p' "$work/service.out")

# What the client keeps on the desktop goes under the work folder, with a name the user gave a
# meter before this run (the journey finds that meter by it).
mkdir -p "$work/config/Velmora" "$work/data"
printf '[names]\nVSM-1002\\name=Obra Norte\nVSM-1002\\place=Calle Mayor 3\n' \
  > "$work/config/Velmora/Velmora Dashboard.conf"

XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
  "$client" --service "$url" --ca-cert "$certs/ca.pem" > "$work/client.out" 2>&1 &
client_pid=$!
pids+=($client_pid)

status=0
"$python" "$here/${VELMORA_ATSPI_DRIVER:-atspi_client.py}" --pid "$client_pid" --console "$work/client.out" \
  --work "$work" "$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- the client's console ---" >&2
  tail -n 40 "$work/client.out" >&2
  echo "--- the X server (display $DISPLAY, process ${pids[0]}: $(kill -0 "${pids[0]}" 2>&1 && echo running || echo gone)) ---" >&2
  tail -n 20 "$work/xvfb.log" >&2
fi
exit "$status"
