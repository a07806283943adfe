#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need, when any is missing,
# and any others named as arguments (scripts/windows.sh names its own).
# As root it runs apt-get; otherwise it prints the exact command to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6opengl6-dev libxkbcommon-dev libxcb1-dev
  qt6-httpserver-dev qt6-websockets-dev qt6-translations-l10n qt6-qpa-plugins libqt6svg6 libqt6sql6-sqlite
  nlohmann-json3-dev libsodium-dev libssl-dev openssl
  xvfb xauth x11-utils libgl-dev fonts-dejavu-core curl tzdata
  at-spi2-core python3-pyatspi dbus-x11 xdotool icewm
  tinyproxy squid
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The proxies (tinyproxy, squid) are for the tests, which start their own: none is started as
# a service of the machine by the install, where nothing already says so.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod +x "$policy"
  trap 'rm -f "$policy"' EXIT
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
