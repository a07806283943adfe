#!/usr/bin/env bash
# The Debian package, made and validated (as root on Debian 12, from nothing):
#   1. installs what building and validating need;
#   2. builds the two programs into build-package/ with Debian's hardening flags (dpkg-buildflags),
#      failing on any warning;
#   3. makes dist/velmora_VERSION_amd64.deb with CPack's DEB generator, its dependencies computed
#      from the binaries;
#   4. validates the desktop entry (desktop-file-validate), the AppStream metainfo
#      (appstreamcli validate --no-net) and the package (lintian), failing on any error, and
#      checks that a package whose programs import Qt's private API depends on the exact Qt ABI.
# scripts/package-check.sh then installs the package on a fresh Debian 12 and proves it.
#
# VELMORA_PACKAGE_OUT=DIR copies the package there as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

log() { echo "package: $*"; }
started=$SECONDS

bash scripts/deps.sh dpkg-dev file lintian desktop-file-utils appstream

build=$root/build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
bash "$root/scripts/build-checked.sh" "$build" "the build"
log "timing: build $((SECONDS - started)) s"

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}
deb=$(echo "$build"/packages/velmora_*_amd64.deb)
mkdir -p dist
cp "$deb" dist/
[[ -z ${VELMORA_PACKAGE_OUT:-} ]] || cp "$deb" "$VELMORA_PACKAGE_OUT/"
log "dist/${deb##*/}: $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
log "Depends: $(dpkg-deb -f "$deb" Depends)"

# The validators, on what the package installs.
contents=$build/packages/contents
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
status=0
echo "--- desktop-file-validate"
desktop-file-validate "$contents"/usr/share/applications/*.desktop || status=1
echo "--- appstreamcli validate --no-net"
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml || status=1
echo "--- lintian"
# Errors fail; warnings and notes are shown.
lintian --fail-on error --display-info "$deb" || status=1
echo "---"

# Qt's private API is Qt's ABI of one version: a program that imports any of it must not be
# installed beside another Qt.
qt_abi=$(dpkg-query -W -f='${Provides}' libqt6core6 | grep -o 'qt6-base-abi (= [^)]*)')
if readelf --dyn-syms -W "$contents"/usr/bin/* | grep -q 'Qt_6_PRIVATE_API'; then
  if ! dpkg-deb -f "$deb" Depends | grep -qF "$qt_abi"; then
    log "the programs import Qt's private API but the package does not depend on $qt_abi"
    status=1
  fi
  log "the programs import Qt's private API; the package depends on $qt_abi"
fi
((status == 0)) || { log "validation failed"; exit 1; }
log "timing: all $((SECONDS - started)) s"
echo "Package made and validated: dist/${deb##*/}"
