#!/usr/bin/env bash
# The floor for the dashboard's polling: the same request rate made with curl. Starts
# velmora-service with its demo data, logs in, then every second runs one curl with N parallel
# HTTPS POSTs to /get_data (each on a connection of its own, certificate verified), for S
# seconds, and prints the CPU time curl used.
#   bench/curl_load.sh [SERVICE_BINARY] [N] [S]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
service=${1:-$root/build/service/velmora-service}
n=${2:-100}
seconds=${3:-60}
certs=$root/tests/support/certs
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

"$service" --listen 127.0.0.1:0 --cert "$certs/server.pem" --key "$certs/server.key" \
  --db "$work/bench.sqlite" --demo >"$work/out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q Listening "$work/out" && break; sleep 0.2; done
base=$(sed -n 's/^Listening on //p' "$work/out")

# shellcheck source=curl_requests.sh
source "$root/bench/curl_requests.sh"
token=$(demo_token "$base" "$certs/ca.pem")
card_requests "$base" "$certs/ca.pem" "$token" "$n" /dev/null >"$work/requests.cfg"

/usr/bin/time -f "curl: %U s user + %S s system over %e s" -o "$work/time" bash -c '
  for _ in $(seq '"$seconds"'); do
    curl -sS --no-progress-meter --parallel --parallel-max '"$n"' -K "'"$work"'/requests.cfg" >>"'"$work"'/codes" &
    sleep 1
  done
  wait'
cat "$work/time"
awk '/curl:/ { printf "curl CPU: %.1f %% of one core over %s s\n", 100 * ($2 + $6) / $10, $10 }' "$work/time"
echo "answers: $(grep -c '^200$' "$work/codes") with 200 of $((n * seconds)) sent"
