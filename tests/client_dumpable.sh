#!/usr/bin/env bash
# The running client keeps itself out of core dumps: it is not dumpable, which Linux shows in the
# owner of the files of its /proc/PID (status, mem, environ), root's instead of the user's. So it is started as a user other
# than root (nobody, when the test runs as root), once as it starts for everyone and once with
# VELMORA_KEEP_DUMPABLE=1, the way for debuggers and profilers, which must leave it dumpable.
#   client_dumpable.sh VELMORA
set -euo pipefail
client=$1
work=$(mktemp -d)
chmod 755 "$work"
pid=
cleanup() {
  [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 "$work"
fi

# The owner of /proc/PID/status once the client shows its window (its first line is written by then).
owner_while_running() {
  env "$@" QT_QPA_PLATFORM=offscreen HOME="$work" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" \
    "${as_user[@]}" "$client" --service https://127.0.0.1:9 >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    [[ -s "$work/data/Velmora/Velmora Dashboard/velmora.log" ]] && break
    sleep 0.1
  done
  [[ -s "$work/data/Velmora/Velmora Dashboard/velmora.log" ]] || {
    echo "the client did not start: $(cat "$work/out")" >&2
    exit 1
  }
  stat -c %u "/proc/$pid/status"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  rm -rf "$work/data"
}

user=$(env "${as_user[@]}" id -u)
owner=$(owner_while_running VELMORA_KEEP_DUMPABLE=)
[[ $owner == 0 ]] || { echo "the client (user $user) is dumpable: /proc/PID/status belongs to $owner" >&2; exit 1; }
owner=$(owner_while_running VELMORA_KEEP_DUMPABLE=1)
[[ $owner == "$user" ]] ||
  { echo "with VELMORA_KEEP_DUMPABLE=1 the client is not dumpable: /proc/PID/status belongs to $owner" >&2; exit 1; }
echo "The client is not dumpable (its /proc/PID/status belongs to root, not to user $user), and is with" \
  "VELMORA_KEEP_DUMPABLE=1."
