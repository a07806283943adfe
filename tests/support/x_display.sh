# Sourced by the scripts that run a program on an X display of its own (tests/atspi/run.sh,
# tests/x11/run.sh). They hold `work` (their scratch folder) and `pids` (what to stop at the end).

# Waits up to $2 tenths of a second for the command $1 to succeed (a bound for a hang on a
# loaded machine: what starts at once is not waited for).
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

# A display of its own, of screen size $1 (WIDTHxHEIGHT); Xvfb names the one it took. It does not
# reset when its last client goes: the client measures the screens with a connection of its own
# just before it opens its window, and a server resetting between the two refuses the second.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3> "$work/display" \
    2> "$work/xvfb.log" &
  pids+=($!)
  if ! wait_until '[[ -s $work/display ]]' 300; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=:$(head -n1 "$work/display")
}

# The window manager $1 on that display, once it has set the screen's work area. Its settings and
# state go to the run's folder, not the user's.
start_window_manager() {
  HOME=$work "$1" > "$work/wm.log" 2>&1 &
  pids+=($!)
  if ! wait_until 'xprop -root _NET_WORKAREA 2> /dev/null | grep -q "="' 100; then
    echo "$1 set no work area:" >&2
    cat "$work/wm.log" >&2
    exit 1
  fi
}
