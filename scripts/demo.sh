#!/usr/bin/env bash
# Installs what is missing, builds into build/, starts the local service with its demo data and
# then the client pointed at it. The service stops when the client exits.
#
# VELMORA_DEMO_STOP_WHEN_SHOWN=1 makes it a check for machines without a person in front: once
# the client's window is mapped on the X display it stops the client and the service and exits
# with 0; it fails when the window is not mapped within a minute. CI runs it under xvfb-run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh

# A local CA and a server certificate for 127.0.0.1/localhost, made once.
certs=build/demo-certs
if [[ ! -f $certs/server.pem || ! -f $certs/server.key || ! -f $certs/ca.pem ]]; then
  mkdir -p "$certs"
  (
    cd "$certs"
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
      -subj "/CN=Velmora Demo CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
      -subj "/CN=localhost" 2>/dev/null
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
      > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
      -extfile server.ext -out server.pem 2>/dev/null
    rm -f server.csr ca.srl
  )
fi

out=build/demo-service.out
log=build/demo-service.log
: > "$out"
build/service/velmora-service --listen 127.0.0.1:0 --cert "$certs/server.pem" \
  --key "$certs/server.key" --db build/demo-service.sqlite --demo > "$out" 2> "$log" &
service=$!
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
}
trap stop_service EXIT
trap 'exit 130' INT TERM

# The service's first line on standard output names its address.
url=
for _ in $(seq 100); do
  url=$(sed -n '1s/^Listening on //p' "$out")
  [[ -n $url ]] && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "The service did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z $url ]]; then
  echo "The service did not say where it listens; see $log" >&2
  exit 1
fi
echo "Service at $url (log: $log). Demo login: demo / ${VELMORA_DEMO_PASSWORD:-velmora-demo}"

if [[ -z ${VELMORA_DEMO_STOP_WHEN_SHOWN:-} ]]; then
  build/src/velmora --service "$url" --ca-cert "$certs/ca.pem" "$@"
  exit
fi

title="Velmora Dashboard"
build/src/velmora --service "$url" --ca-cert "$certs/ca.pem" "$@" &
client=$!
shown=
for _ in $(seq 600); do
  if xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    shown=1
    break
  fi
  kill -0 "$client" 2>/dev/null || break
  sleep 0.1
done
kill "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
if [[ -z $shown ]]; then
  echo "Demo check failed: no window \"$title\" was mapped on display ${DISPLAY:-(none)}." >&2
  exit 1
fi
stop_service
trap - EXIT
echo "Demo check passed: the service listened at $url and the window \"$title\" was mapped;" \
  "both have stopped."
