#!/usr/bin/env bash
# Runs a command in a fresh minimal Debian 12 root, as a newcomer's machine would: a clean clone
# of the current commit at /project, as root in a chroot with /proc and /dev mounted, with no
# package installed but those of `debootstrap --variant=minbase bookworm`.
#
#   sudo bash scripts/fresh-debian.sh                        # runs: bash scripts/test.sh
#   sudo bash scripts/fresh-debian.sh 'bash scripts/test.sh && bash scripts/demo-check.sh'
#
# The bare base root comes from the Debian mirror that this machine's apt sources name. It is
# kept in $VELMORA_FRESH_CACHE (default /var/cache/velmora-fresh-debian) and made again when it
# is missing or older than a week; every run works on a fresh copy of it, removed at the end.
# Downloaded .deb files are kept beside it so that a run does not download them again (they are
# still installed from scratch in every copy). Everything mounted is unmounted on every exit.
#
# VELMORA_FRESH_BIND names host folders (separated by ":") that the command sees at the same
# paths, such as the cache of Qt for Windows that scripts/windows.sh builds in about 20 minutes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-bash scripts/test.sh}
cache=${VELMORA_FRESH_CACHE:-/var/cache/velmora-fresh-debian}
base=$cache/base
debs=$cache/debs
max_age_days=7

if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-debian.sh needs root (debootstrap, chroot and mounts)." >&2
  exit 1
fi

# shellcheck source=debian-sources.sh
source "$repo/scripts/debian-sources.sh"
# The URI of the first "deb" source for bookworm in this machine's apt configuration.
debian_mirror() {
  debian_sources | awk '$2 == "bookworm" { print $1; exit }'
}

now() { date +%s; }

mkdir -p "$cache" "$debs/partial"
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "Another fresh-root run holds $cache/lock; waiting for it." >&2
  flock 9
fi

fresh=$(find "$base/.made" -maxdepth 0 -mtime -"$max_age_days" 2>/dev/null || true)
if [[ -z $fresh ]]; then
  mirror=$(debian_mirror)
  if [[ -z $mirror ]]; then
    echo "No Debian bookworm mirror found in /etc/apt/sources.list{,.d}." >&2
    exit 1
  fi
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  fi
  echo "Making the base root (debootstrap --variant=minbase bookworm from $mirror)..."
  start=$(now)
  rm -rf --one-file-system "$base.new"
  if ! debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1
  then
    echo "debootstrap failed; the last lines of $cache/debootstrap.log:" >&2
    tail -n 20 "$cache/debootstrap.log" >&2
    exit 1
  fi
  rm -rf "$base.new/var/cache/apt/archives/"*.deb
  touch "$base.new/.made"
  rm -rf --one-file-system "$base"
  mv "$base.new" "$base"
  echo "timing: base root made in $(($(now) - start)) s"
else
  echo "Using the cached base root of $(date -r "$base/.made" '+%Y-%m-%d %H:%M')."
fi

work=$(mktemp -d /var/tmp/velmora-fresh-root.XXXXXX)
root=$work/root
mounts=()
# Processes whose root is the copy: what the command left running, or all of it on a signal.
kill_inside() {
  local p pids=()
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && pids+=("${p#/proc/}")
  done
  ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null || true
}
cleanup() {
  local status=$?
  local m
  kill_inside
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m=${mounts[i]}
    umount -R "$m" 2>/dev/null || umount -lR "$m" 2>/dev/null || true
  done
  # Never delete through a mount that is still there: the host's /dev is bound inside.
  if grep -qs " $root/" /proc/mounts; then
    echo "Something is still mounted under $root; left in place." >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$(now)
cp -a "$base" "$root"
echo "timing: root copied in $(($(now) - start)) s"

# What every installed machine has and a debootstrap root lacks: name resolution and localhost.
cp /etc/resolv.conf "$root/etc/resolv.conf"
[[ -f $root/etc/hosts ]] || printf '%s\n' "127.0.0.1 localhost" "::1 localhost ip6-localhost" \
  >"$root/etc/hosts"
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
mount --rbind /dev "$root/dev" && mounts+=("$root/dev")
mount --make-rslave "$root/dev"
mount --bind "$debs" "$root/var/cache/apt/archives" && mounts+=("$root/var/cache/apt/archives")
IFS=: read -r -a binds <<<"${VELMORA_FRESH_BIND:-}"
for dir in "${binds[@]}"; do
  [[ -n $dir ]] || continue
  mkdir -p "$dir" "$root$dir"
  mount --bind "$dir" "$root$dir" && mounts+=("$root$dir")
done

# A clean clone of the commit under test: what is committed, nothing else.
git clone -q --no-local "$repo" "$root/project"
git -C "$root/project" checkout -q --detach "$(git -C "$repo" rev-parse HEAD)"
echo "Testing commit $(git -C "$root/project" rev-parse --short HEAD) in a fresh Debian 12 root: $command"

# In the background, so that a signal to this script is handled at once rather than after it.
chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /project && $command" &
wait $!
