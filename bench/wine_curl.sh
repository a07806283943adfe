#!/usr/bin/env bash
# bench/curl_load.sh under Wine: the same N transfers a second, one curl.exe a second (each
# transfer on a connection of its own, the certificate verified), against velmora-service
# running natively, for S seconds; prints the CPU of the curl.exe processes and of their
# wineserver:
#   bench/wine_curl.sh TEMPLATE_PREFIX CURL_EXE [SERVICE_BINARY] [N] [S]
# CURL_EXE: a curl for Windows, e.g. Debian's curl source package cross-built with MinGW against
# the Windows OpenSSL of scripts/windows/toolkit.sh (see bench/README.md). Needs a display
# (xvfb-run) and WINEPATH naming the folders of OpenSSL's and the MinGW runtime's DLLs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
template=$1
curl_exe=$2
service=${3:-$root/build/service/velmora-service}
n=${4:-10}
seconds=${5:-30}
certs=$root/tests/support/certs
windows_path() { echo "Z:${1//\//\\}"; }
# shellcheck source=wine_server.sh
source "$root/bench/wine_server.sh"
wine_private_server "$template"
work=$wine_work

"$service" --listen 127.0.0.1:0 --cert "$certs/server.pem" --key "$certs/server.key" \
  --db "$work/bench.sqlite" --demo >"$work/out" 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wineserver --kill 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q Listening "$work/out" && break; sleep 0.2; done
base=$(sed -n 's/^Listening on //p' "$work/out")

# shellcheck source=curl_requests.sh
source "$root/bench/curl_requests.sh"
token=$(demo_token "$base" "$certs/ca.pem")
ca=$(windows_path "$certs/ca.pem")
card_requests "$base" "${ca//\\/\\\\}" "$token" "$n" NUL >"$work/requests.cfg"

server_before=$(linux_process_cpu "$wine_server_pid")
/usr/bin/time -f "curl.exe: %U s user + %S s system over %e s" -o "$work/time" bash -c '
  for _ in $(seq '"$seconds"'); do
    WINEDEBUG=-all wine "'"$curl_exe"'" -sS --no-progress-meter --parallel --parallel-max '"$n"' \
      -K "'"$(windows_path "$work/requests.cfg")"'" >>"'"$work"'/codes" &
    sleep 1
  done
  wait'
server_after=$(linux_process_cpu "$wine_server_pid")
cat "$work/time"
awk -v server="$(awk -v a="$server_before" -v b="$server_after" 'BEGIN { print b - a }')" \
  '/curl.exe:/ { printf "curl.exe CPU: %.1f %% of one core; wineserver %.1f %%; together %.1f %% over %s s\n",
                 100 * ($2 + $6) / $10, 100 * server / $10, 100 * ($2 + $6 + server) / $10, $10 }' \
  "$work/time"
echo "answers: $(grep -c '^200' "$work/codes") with 200 of $((n * seconds)) sent"
