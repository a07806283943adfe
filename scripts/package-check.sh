#!/usr/bin/env bash
# Proves the Debian package on a fresh minimal Debian 12, as root (CI runs it in a new root made
# by scripts/fresh-debian.sh, where nothing but the base system is installed):
#   1. `apt-get install ./velmora_*.deb` installs it, pulling only packages of Debian's archive;
#   2. the installed `velmora --version` and `velmora-service --version` print the version;
#   3. under Xvfb, the installed client logs into the installed velmora-service (demo data) as
#      the demo user, typed into its window from outside (scripts/login-check.sh);
#   4. `apt-get purge velmora` leaves none of the package's files behind.
#
#   scripts/package-check.sh PATH/velmora_VERSION_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
log() { echo "package check: $*"; }
fail() {
  echo "Package check failed: $*" >&2
  exit 1
}
export DEBIAN_FRONTEND=noninteractive
started=$SECONDS

version=$(dpkg-deb -f "$deb" Version)
before=$(mktemp) after=$(mktemp) files=$(mktemp)
dpkg-query -W -f='${Package}\n' | sort >"$before"
apt-get update -qq
apt-get install -y -qq "$deb" >/dev/null
dpkg-query -W -f='${Package}\n' | sort >"$after"
mapfile -t pulled < <(comm -13 "$before" "$after" | grep -vx velmora)
# Every package that came with it is one that apt's sources (Debian's mirror) offer.
for p in "${pulled[@]}"; do
  [[ -n $(apt-cache madison "$p") ]] || fail "$p was installed from outside Debian's archive"
done
log "installed velmora $version and ${#pulled[@]} packages from Debian's archive, in" \
  "$((SECONDS - started)) s"

[[ $(velmora --version) == "Velmora Dashboard $version" ]] ||
  fail "velmora --version printed \"$(velmora --version)\""
[[ $(velmora-service --version) == "velmora-service $version" ]] ||
  fail "velmora-service --version printed \"$(velmora-service --version)\""
log "velmora --version: $(velmora --version)"

dpkg-query -L velmora >"$files"
# What driving the window from outside needs; installed after the package, so that the package
# alone proved what it pulls.
apt-get install -y -qq --no-install-recommends xvfb xauth xdotool x11-utils >/dev/null
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  bash "$root/scripts/login-check.sh" "$(command -v velmora)" "$(command -v velmora-service)"

apt-get purge -y -qq velmora >/dev/null
dpkg-query -W velmora >/dev/null 2>&1 && fail "dpkg still knows velmora after the purge"
left=()
while IFS= read -r path; do
  # Directories the package shares with the system stay; its own go with it.
  if [[ -d $path && ! -L $path ]]; then
    [[ $path == */velmora || $path == */velmora/* ]] && [[ -e $path ]] && left+=("$path")
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done <"$files"
((${#left[@]} == 0)) || fail "the purge left ${left[*]}"
log "purged: none of the package's $(grep -c . "$files") paths is left"
log "timing: all $((SECONDS - started)) s"
echo "Package check passed: dist/${deb##*/} installed, logged in and purged on a fresh Debian 12."
