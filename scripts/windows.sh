#!/usr/bin/env bash
# The 64-bit Windows client, made and checked on Debian 12 (as root, from nothing):
#   1. installs the MinGW-w64 cross compilers, Wine, NSIS and Xvfb;
#   2. builds OpenSSL and Qt for Windows from Debian's source packages into a cache under
#      /var/cache (scripts/windows/toolkit.sh; about 20 minutes on two cores when it is cold);
#   3. builds the Linux client's velmora-service (the peer of the Windows tests);
#   4. cross-builds the client and its tests into build-windows/, failing on any warning;
#   5. runs the client's tests under Wine in Xvfb, on Qt's Windows platform;
#   6. lays out dist/windows/velmora/, the folder that runs by itself on Windows;
#   7. proves that folder in a new Wine prefix: velmora.exe maps its window, is typed into from
#      outside and logs in as the demo user against velmora-service on 127.0.0.1; then again at
#      125 % and 150 % (LogPixels 120 and 144) on a 1920 x 1080 screen, where the window is
#      drawn smaller to fit and is logged into with clicks;
#   8. packs the folder into an installer (CPack's NSIS generator) and proves it in another new
#      prefix: a silent install, the installed program logging in, a silent uninstall.
#
#   scripts/windows.sh                 all of the above
#   scripts/windows.sh --warm-cache    steps 1 and 2 only
#
# VELMORA_LOGIN_SCREENSHOT=FILE keeps a screenshot of the logged-in window from step 7.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=all
case "${1:-}" in
  "") ;;
  --warm-cache) mode=warm ;;
  *) echo "usage: scripts/windows.sh [--warm-cache]" >&2; exit 2 ;;
esac

log() { echo "windows: $*"; }
started=$SECONDS
mark=$SECONDS
lap() {
  log "timing: $1 $((SECONDS - mark)) s"
  mark=$SECONDS
}

if [[ $(id -u) -ne 0 ]]; then
  echo "scripts/windows.sh needs root (apt-get and the toolkit cache under /var/cache)." >&2
  exit 1
fi

# --- 1. Packages ------------------------------------------------------------------------------
bash scripts/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine \
  nsis xdotool imagemagick
lap "packages"

# --- 2. OpenSSL and Qt for Windows ------------------------------------------------------------
toolkit=$(bash scripts/windows/toolkit.sh)
openssl=$(sed -n 's/^openssl=//p' <<<"$toolkit")
qt=$(sed -n 's/^qt=//p' <<<"$toolkit")
log "Qt for Windows: $qt"
log "OpenSSL for Windows: $openssl"
lap "toolkit"
[[ $mode == warm ]] && exit 0

# --- 3. The native service --------------------------------------------------------------------
bash scripts/build.sh
service=$root/build/service/velmora-service
lap "Linux build"

# --- 4. Cross-build ---------------------------------------------------------------------------
build=$root/build-windows
deps=$build/deps
mingw_runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
# nlohmann-json is headers only: Debian's copy, in a prefix of its own so that the cross build
# sees none of the host's other headers. Copied with their times, so that nothing is rebuilt.
mkdir -p "$deps/include" "$deps/share/cmake"
rm -rf "$deps/include/nlohmann" "$deps/share/cmake/nlohmann_json"
cp -a /usr/include/nlohmann "$deps/include/"
cp -a /usr/share/cmake/nlohmann_json "$deps/share/cmake/"
# CTest runs each test program through wine-test.sh: a display, a Wine prefix and a wineserver of
# its own, so that tests running side by side never take the window activation from one another.
test_runner="bash;$root/scripts/windows/wine-test.sh"
if [[ ! -f $build/CMakeCache.txt ]]; then
  # Qt's toolchain file loads the one Qt was built with, named here: the clone that built the
  # cache may have been elsewhere.
  VELMORA_WINDOWS_QT=$qt VELMORA_WINDOWS_OPENSSL=$openssl VELMORA_WINDOWS_DEPS=$deps \
    cmake --preset mingw >"$deps/configure.log" 2>&1 || {
    cat "$deps/configure.log" >&2
    exit 1
  }
elif ! grep -q "^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=$test_runner\$" "$build/CMakeCache.txt"; then
  # A tree configured before its tests ran each in a Wine session of its own.
  VELMORA_WINDOWS_QT=$qt VELMORA_WINDOWS_OPENSSL=$openssl VELMORA_WINDOWS_DEPS=$deps \
    cmake --preset mingw >"$deps/configure.log" 2>&1 || {
    cat "$deps/configure.log" >&2
    exit 1
  }
fi
bash "$root/scripts/build-checked.sh" "$build" "the cross build"
lap "cross build"

# --- Wine -------------------------------------------------------------------------------------
# Wine runs in a prefix of its own, made new for each run, with no .NET or HTML engine to offer.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine passes no QT_ variable from the Unix environment on to a program; the Windows one, kept in
# the registry, reaches it. Qt Test writes its results to the debugger of a program without a
# console unless told to write them to its standard output.
wine_user_environment() {
  wine reg add 'HKCU\Environment' /v "$1" /d "$2" /f >/dev/null 2>&1
  wineserver --wait
}
windows_path() { echo "Z:${1//\//\\}"; }

# --- 5. The client's tests under Wine, on the Windows platform --------------------------------
# Each test runs in a clone of one prepared prefix (scripts/windows/wine-test.sh), on a display of
# its own, so CTest runs as many side by side as there are cores, whatever each does with its
# windows. The prefix's windows are not left to a window manager (there is none on these displays):
# Wine otherwise waits 2 s for one at every window that is hidden.
qt_translations=/usr/share/qt6/translations
mkdir -p "$build/tests/translations"
cp "$qt_translations/qtbase_es.qm" "$build/tests/translations/"
test_status=0
(
  export WINEPREFIX=$build/wine-tests
  bash "$root/scripts/windows/wine-prefix.sh" "$WINEPREFIX"
  wine_user_environment QT_FORCE_STDERR_LOGGING 1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver --wait
  export VELMORA_WINE_TEMPLATE=$WINEPREFIX
  unset WINEPREFIX
  # The tests load Qt, OpenSSL and the MinGW runtime from where they were built.
  winepath=$(windows_path "$qt/bin");
  winepath+=";$(windows_path "$openssl/bin")"
  for d in "${mingw_runtime[@]}"; do winepath+=";$(windows_path "$d")"; done
  export WINEPATH=$winepath
  cd "$build"
  ctest --output-on-failure --timeout 600 -j "$(nproc)"
) || test_status=$?
lap "tests under Wine"
if ((test_status != 0)); then
  log "tests failed under Wine"
  exit 1
fi

# --- 6. The folder that runs by itself on Windows ---------------------------------------------
dist=$root/dist/windows/velmora
bash scripts/windows/deploy.sh "$build/src/velmora.exe" "$dist" "$qt" "$openssl" \
  "$qt_translations" "${mingw_runtime[@]}"
log "folder: $dist ($(du -sh "$dist" | cut -f1))"
lap "folder"

# --- 7. The folder in a new Wine prefix -------------------------------------------------------
bash scripts/windows/wine-prefix.sh "$build/wine-proof"
WINEPREFIX=$build/wine-proof xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  bash scripts/login-check.sh --wine "$dist/velmora.exe" "$service"
# And through the system's proxy, set in the Internet Options of another new prefix.
bash scripts/windows/wine-prefix.sh "$build/wine-proxy"
WINEPREFIX=$build/wine-proxy xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  bash scripts/login-check.sh --wine --system-proxy "$dist/velmora.exe" "$service"
bash scripts/windows/wine-prefix.sh "$build/wine-pac"
WINEPREFIX=$build/wine-pac xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  bash scripts/login-check.sh --wine --system-proxy=pac "$dist/velmora.exe" "$service"
lap "login check"

# --- 7b. The folder on a laptop's screen at 125 % and 150 % -----------------------------------
# 1920 x 1080 at 120 and 144 DPI (Wine's LogPixels): the window is drawn smaller to fit, and is
# logged into with clicks where its fields and button are drawn.
for dpi in 120 144; do
  WINEPREFIX=$build/wine-proof wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
    /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  WINEPREFIX=$build/wine-proof wineserver --wait
  WINEPREFIX=$build/wine-proof VELMORA_LOGIN_FIT=1 \
    VELMORA_LOGIN_SCREENSHOT="${VELMORA_FIT_SCREENSHOTS:+$VELMORA_FIT_SCREENSHOTS/wine-$dpi.png}" \
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    bash scripts/login-check.sh --wine "$dist/velmora.exe" "$service"
done
lap "scaled screens"

# --- 8. The installer -------------------------------------------------------------------------
cmake -DVELMORA_WINDOWS_FOLDER="$dist" "$build" >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G NSIS >"$build/cpack.log" 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}
setup=$(echo "$build"/packages/velmora-*-win64-setup.exe)
mkdir -p dist
cp "$setup" dist/
log "installer: dist/${setup##*/} ($(du -h "$setup" | cut -f1), $(stat -c %s "$setup") bytes)"
WINEPREFIX=$build/wine-installer xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  bash scripts/windows/installer-check.sh "$setup" "$service"
lap "installer"
log "timing: all $((SECONDS - started)) s"
echo "Windows check passed: the client's tests passed under Wine, $dist/velmora.exe logged in" \
  "against velmora-service, and so did velmora.exe installed by dist/${setup##*/}."
