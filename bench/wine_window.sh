#!/usr/bin/env bash
# The whole window under Wine: the Windows build's dashboard_load.exe logs in to a velmora-service
# running natively, and its CPU is counted with its wineserver's (bench/wine_cost.sh):
#   bench/wine_window.sh TEMPLATE_PREFIX LINUX_BUILD WINDOWS_BUILD [dashboard_load ARGUMENT...]
# LINUX_BUILD gives the service and the seeding (its dashboard_load --seed-db makes an account of
# --meters N meters, 100 unless said); WINDOWS_BUILD gives dashboard_load.exe. The service's
# standard error, a line per request, goes to a file that the program reads through Z: to count
# the requests. --bare runs the plain window, with no service. Needs a display (xvfb-run) and
# WINEPATH set to Qt's, OpenSSL's and the MinGW runtime's folders, as scripts/windows.sh sets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
template=$1
linux=$(cd "$2" && pwd)
windows=$(cd "$3" && pwd)
shift 3
program=$windows/bench/dashboard_load.exe

meters=100
bare=
arguments=("$@")
for ((i = 0; i < ${#arguments[@]}; ++i)); do
  case ${arguments[i]} in
    --meters) meters=${arguments[i + 1]} ;;
    --meters=*) meters=${arguments[i]#*=} ;;
    --bare) bare=1 ;;
  esac
done
if [[ -n $bare ]]; then
  exec bash "$root/bench/wine_cost.sh" "$template" "$program" "$@"
fi

windows_path() { echo "Z:${1//\//\\}"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-window.XXXXXX")
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Seeded apart, so that the password hashing never touches a measured process.
QT_QPA_PLATFORM=offscreen "$linux/bench/dashboard_load" --seed-db "$work/bench.sqlite" \
  --meters "$meters"
certs=$root/tests/support/certs
"$linux/service/velmora-service" --listen 127.0.0.1:0 --cert "$certs/server.pem" \
  --key "$certs/server.key" --db "$work/bench.sqlite" >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
url=
for _ in $(seq 300); do
  url=$(sed -n 's/^Listening on //p' "$work/service.out")
  [[ -n $url ]] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n $url ]] || { echo "wine_window.sh: the service did not say where it listens" >&2; exit 1; }
echo "service: $url, $meters meters"
bash "$root/bench/wine_cost.sh" "$template" "$program" --service "$url" \
  --ca-cert "$(windows_path "$certs/ca.pem")" \
  --service-log "$(windows_path "$work/service.log")" "$@"
