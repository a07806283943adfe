#!/usr/bin/env bash
# Runs one test program on the xcb platform, on an Xvfb display of its own (and, with
# VELMORA_X11_WM=NAME, under that window manager), so that it meets a real X server: windows that
# are mapped, iconified and covered by others.
#
#   tests/x11/run.sh PROGRAM [ARGUMENT...]
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-x11.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polled in tenths of a second up to a generous bound: what starts on a loaded machine takes time.
wait_until() {
  local check=$1 tenths=$2
  for ((n = 0; n < tenths; n++)); do
    if eval "$check"; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# It does not reset when its last client goes (-noreset): the client measures the screens with a
# connection of its own before it opens its window.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3> "$work/display" \
  2> "$work/xvfb.log" &
pids+=($!)
if ! wait_until '[[ -s $work/display ]]' 300; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

if [[ -n ${VELMORA_X11_WM:-} ]]; then
  HOME=$work "$VELMORA_X11_WM" > "$work/wm.log" 2>&1 &
  pids+=($!)
  if ! wait_until 'xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"' 100; then
    echo "$VELMORA_X11_WM did not start:" >&2
    cat "$work/wm.log" >&2
    exit 1
  fi
fi

export QT_QPA_PLATFORM=xcb
"$@"
