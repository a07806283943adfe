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

source "$(dirname "$0")/../support/x_display.sh"
start_xvfb 1920x1080

if [[ -n ${VELMORA_X11_WM:-} ]]; then
  start_window_manager "$VELMORA_X11_WM"
fi

export QT_QPA_PLATFORM=xcb
"$@"
