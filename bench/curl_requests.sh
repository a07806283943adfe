# Sourced by the curl benchmarks (curl_load.sh, wine_curl.sh).

# demo_token BASE CA: logs in to BASE as the demo account with this machine's curl and prints the
# token (the login is not what is measured).
demo_token() {
  local login
  login=$(curl -sS --cacert "$2" -H 'Content-Type: application/json; charset=UTF-8' \
    -d '{"username_or_email":"demo","password":"'"${VELMORA_DEMO_PASSWORD:-velmora-demo}"'"}' \
    "$1/api/login")
  grep -o '"token": *"[0-9a-f]*"' <<<"$login" | grep -o '[0-9a-f]\{16,\}'
}

# card_requests BASE CA TOKEN N OUTPUT: one curl config with N transfers of a card's request
# (the token stays out of the command line), each answer's body to OUTPUT. CA as curl's config
# takes it (backslashes doubled).
card_requests() {
  local i
  for i in $(seq "$4"); do
    cat <<CFG
url = "$1/get_data"
cacert = "$2"
header = "Content-Type: application/json; charset=UTF-8"
header = "x-access-token: $3"
data = "{\"device_id\":\"VSM-100$((i % 3 + 1))\",\"rango\":1}"
output = "$5"
write-out = "%{http_code}\\n"
CFG
    if ((i < $4)); then echo next; fi
  done
}
