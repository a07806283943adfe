# Sourced by the benchmarks that run Windows programs under Wine (wine_cost.sh, wine_curl.sh):
#   wine_private_server TEMPLATE_PREFIX
# makes a copy of a prefix made by scripts/windows/wine-prefix.sh in a scratch folder
# ($wine_work, removed at exit with the server), starts a wineserver of its own for it and sets
# $wine_server_pid, so that its CPU can be read from /proc; then lets Wine start what it starts
# on its own, before anything is measured. With VELMORA_WINE_SERVER_LOG=FILE the server's
# requests are logged there (wineserver --debug), to count the round trips.
wine_private_server() {
  local template=$1
  wine_work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
  export WINEPREFIX=$wine_work/prefix
  trap 'wineserver --kill 2>/dev/null || true; rm -rf "$wine_work"' EXIT
  cp -a "$template" "$WINEPREFIX"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ -n ${VELMORA_WINE_SERVER_LOG:-} ]]; then
    wineserver --persistent=60 --foreground --debug=1 2>"$VELMORA_WINE_SERVER_LOG" &
  else
    wineserver --persistent=60
  fi
  # The server of this prefix works in a folder named after the prefix's device and inode.
  local server_dir candidate
  server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  wine_server_pid=
  for _ in $(seq 100); do
    for candidate in $(pgrep -x 'wineserver(64)?' || true); do
      if [[ $(readlink "/proc/$candidate/cwd" 2>/dev/null) == */"$server_dir" ]]; then
        wine_server_pid=$candidate
      fi
    done
    [[ -n $wine_server_pid ]] && break
    sleep 0.1
  done
  [[ -n $wine_server_pid ]] || { echo "no wineserver for $WINEPREFIX" >&2; return 1; }
  WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
}

# User + system CPU seconds of a Linux process, from /proc/PID/stat.
linux_process_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}
