#!/usr/bin/env bash
# Builds what the Windows client is built against, for x86_64-w64-mingw32, from Debian's own
# source packages, into a cache outside the clone:
#   - OpenSSL, from the source package of the OpenSSL that Debian serves;
#   - qtbase, from the source package of the Qt that the Linux build uses (qt6-base-dev), with
#     Qt's OpenSSL backend loading that OpenSSL.
# Each result is kept under $VELMORA_WINDOWS_CACHE (default /var/cache/velmora-windows) in a folder
# keyed by its version and a hash of its configure options, and is rebuilt only when either
# changes. Downloaded sources are kept beside them. Prints the two prefixes, one a line:
#   openssl=/var/cache/velmora-windows/openssl-...
#   qt=/var/cache/velmora-windows/qt-...
# Needs root (apt-get), and takes about 20 minutes on two cores when nothing is cached.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${VELMORA_WINDOWS_CACHE:-/var/cache/velmora-windows}
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

log() { echo "windows toolkit: $*" >&2; }

if [[ $(id -u) -ne 0 ]]; then
  log "needs root (apt-get source and the cache under /var/cache)."
  exit 1
fi

mkdir -p "$cache/sources"
exec 8>"$cache/lock"
if ! flock -n 8; then
  log "another build holds $cache/lock; waiting for it."
  flock 8
fi

# --- Source packages, through an apt configuration of our own -----------------------------
# The machine's apt sources name binary archives only. A private list of the matching deb-src
# entries, with lists of its own, leaves the machine's apt setup as it was.
apt_dir=$cache/apt
# shellcheck source=../debian-sources.sh
source "$repo/scripts/debian-sources.sh"
debian_src_lines() {
  debian_sources | awk '$2 ~ /^bookworm/' | grep -E '^https?://[^ ]*debian' | sort -u
}

apt_options() {
  echo -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache::archives="$apt_dir/archives"
}
apt_cache() { apt-cache $(apt_options) "$@"; }

prepare_apt() {
  [[ -f $apt_dir/.updated ]] && [[ -n $(find "$apt_dir/.updated" -mmin -1440) ]] && return 0
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  local lines
  lines=$(debian_src_lines)
  if [[ -z $lines ]]; then
    log "no Debian bookworm mirror in /etc/apt/sources.list{,.d}."
    exit 1
  fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  awk -v k="$keyring" '{ printf "deb-src [signed-by=%s] %s\n", k, $0 }' <<<"$lines" \
    >"$apt_dir/sources.list"
  log "source entries: $(tr '\n' ';' <"$apt_dir/sources.list")"
  apt-get -q $(apt_options) update >"$apt_dir/update.log" 2>&1 || {
    tail -n 20 "$apt_dir/update.log" >&2
    exit 1
  }
  touch "$apt_dir/.updated"
}

# fetch_source PACKAGE VERSION: unpacks Debian's source package (its patches applied) into
# $cache/sources/PACKAGE-VERSION and prints that folder. The exact version when the mirror serves
# it whole, otherwise the newest one that it does.
fetch_source() {
  local package=$1 wanted=$2 dir version
  dir=$cache/sources/$package-$wanted
  if [[ -f $dir/.unpacked ]]; then
    echo "$dir"
    return
  fi
  prepare_apt
  local listed
  listed=$(apt_cache showsrc "$package" | awk '/^Version:/ { print $2 }' | sort -rV | uniq)
  for version in $(grep -Fx "$wanted" <<<"$listed") $(grep -Fxv "$wanted" <<<"$listed"); do
    dir=$cache/sources/$package-$version
    if [[ -f $dir/.unpacked ]]; then
      echo "$dir"
      return
    fi
    local work=$cache/sources/.fetch-$package
    rm -rf "$work" "$dir"
    mkdir -p "$work"
    log "downloading and unpacking the source of $package $version..."
    if ! (cd "$work" && apt-get -q $(apt_options) source "$package=$version") >"$work.log" 2>&1; then
      log "$package $version could not be had whole ($(grep -m1 '^E:' "$work.log" || true))"
      rm -rf "$work"
      continue
    fi
    [[ $version == "$wanted" ]] || log "$package $wanted is not served whole; took $version."
    local unpacked
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv "$unpacked" "$dir"
    mkdir -p "$cache/sources/downloads"
    mv "$work"/* "$cache/sources/downloads/" 2>/dev/null || true
    rm -rf "$work"
    touch "$dir/.unpacked"
    echo "$dir"
    return
  done
  log "no source of $package could be downloaded."
  exit 1
}

# What the build needs on the build machine: the cross compilers, and Debian's Qt for the host
# tools (moc, rcc, uic) that a cross build of Qt runs (in scripts/deps.sh's own list).
bash "$repo/scripts/deps.sh" g++-mingw-w64-x86-64-posix dpkg-dev perl make \
  debian-archive-keyring >&2

hash_of() { sha256sum <<<"$*" | cut -c1-12; }

# --- OpenSSL ----------------------------------------------------------------------------------
openssl_version=$(dpkg-query -W -f='${source:Version}' libssl3 2>/dev/null || true)
[[ -n $openssl_version ]] || openssl_version=0
openssl_src=$(fetch_source openssl "$openssl_version")
openssl_version=${openssl_src##*/openssl-}
openssl_options=(mingw64 shared no-tests --cross-compile-prefix=x86_64-w64-mingw32-
  --libdir=lib -O2)
openssl_prefix=$cache/openssl-$openssl_version-$(hash_of "${openssl_options[@]}")
if [[ ! -f $openssl_prefix/.built ]]; then
  log "building OpenSSL $openssl_version for Windows into $openssl_prefix"
  started=$SECONDS
  build=$cache/build-openssl
  rm -rf "$build" "$openssl_prefix"
  cp -a "$openssl_src" "$build"
  (
    cd "$build"
    ./Configure "${openssl_options[@]}" --prefix="$openssl_prefix" --openssldir="$openssl_prefix/ssl"
    make -j"$jobs" build_sw
    make install_sw
  ) >"$cache/build-openssl.log" 2>&1 || {
    tail -n 30 "$cache/build-openssl.log" >&2
    log "OpenSSL failed; the whole log is $cache/build-openssl.log"
    exit 1
  }
  rm -rf "$build"
  touch "$openssl_prefix/.built"
  log "timing: OpenSSL built in $((SECONDS - started)) s"
fi

# --- qtbase -----------------------------------------------------------------------------------
qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
qt_src=$(fetch_source qt6-base "$qt_version")
qt_version=${qt_src##*/qt6-base-}
# Qt loads OpenSSL at run time, so a newer OpenSSL of the same series needs no new Qt: the key
# holds the series, not the full version.
openssl_series=$(sed -n 's/^# *define OPENSSL_VERSION_STR "\([0-9]*\.[0-9]*\).*/\1/p' \
  "$openssl_prefix/include/openssl/opensslv.h")
qt_options=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF
  -DFEATURE_openssl=ON -DFEATURE_openssl_runtime=ON -DFEATURE_openssl_linked=OFF
  -DFEATURE_schannel=ON
)
qt_prefix=$cache/qt-$qt_version-$(hash_of "${qt_options[@]}" "openssl $openssl_series" \
  "$(sha256sum "$toolchain" | cut -c1-12)")
if [[ ! -f $qt_prefix/.built ]]; then
  log "building qtbase $qt_version for Windows into $qt_prefix (about 20 minutes on two cores)"
  started=$SECONDS
  build=$cache/build-qtbase
  rm -rf "$build" "$qt_prefix"
  mkdir -p "$build"
  (
    cmake -S "$qt_src" -B "$build" "${qt_options[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
      -DOPENSSL_ROOT_DIR="$openssl_prefix" -DCMAKE_FIND_ROOT_PATH="$openssl_prefix"
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build"
  ) >"$cache/build-qtbase.log" 2>&1 || {
    tail -n 40 "$cache/build-qtbase.log" >&2
    log "qtbase failed; the whole log is $cache/build-qtbase.log"
    exit 1
  }
  cp "$build/config.summary" "$qt_prefix/" 2>/dev/null || true
  rm -rf "$build"
  touch "$qt_prefix/.built"
  log "timing: qtbase built in $((SECONDS - started)) s"
fi

echo "openssl=$openssl_prefix"
echo "qt=$qt_prefix"
