#!/usr/bin/env bash
# Proves the Windows installer as a user would meet it, in a new Wine prefix on the X display:
#   1. a silent install (/S) puts velmora.exe under Program Files, a Start-menu shortcut and an
#      uninstaller registered with its version, as Windows' "Apps" list shows it;
#   2. the installed velmora.exe logs in as the demo user against velmora-service
#      (scripts/login-check.sh);
#   3. a silent uninstall removes the folder, the shortcut and the registration.
#
#   WINEPREFIX=DIR xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" installer-check.sh SETUP_EXE SERVICE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$1 service=$2
: "${WINEPREFIX:?set WINEPREFIX to the folder of the Wine prefix to make}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH

version=$(sed -n 's/^project(VelmoraDashboard VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
folder="$WINEPREFIX/drive_c/Program Files/Velmora Dashboard"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora Dashboard"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora Dashboard'

fail() {
  echo "Windows installer check failed: $*" >&2
  exit 1
}
registry() { wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
  awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

bash "$root/scripts/windows/wine-prefix.sh" "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT

started=$SECONDS
wine "$setup" /S
wineserver --wait
[[ -f $folder/velmora.exe ]] || fail "no velmora.exe in $folder"
[[ -f $folder/Uninstall.exe ]] || fail "no Uninstall.exe in $folder"
[[ -f "$start_menu/Velmora Dashboard.lnk" ]] || fail "no shortcut in $start_menu"
[[ $(registry DisplayVersion) == "$version" ]] ||
  fail "the uninstaller is not registered with version $version: $(registry DisplayVersion)"
echo "Installed in $((SECONDS - started)) s: $(du -sh "$folder" | cut -f1) in \"Program Files\\Velmora Dashboard\"," \
  "the shortcut \"Velmora Dashboard\" in the Start menu, registered as \"$(registry DisplayName)\"" \
  "version $(registry DisplayVersion)."

bash "$root/scripts/login-check.sh" --wine "$folder/velmora.exe" "$service"

started=$SECONDS
wine "$folder/Uninstall.exe" /S
# The uninstaller copies itself out of the folder and runs from there; the prefix is idle when
# it has finished.
wineserver --wait
for _ in $(seq 100); do
  [[ -e $folder ]] || break
  sleep 0.1
done
[[ ! -e $folder ]] || fail "the uninstaller left $(find "$folder" | head -n 5 | tr '\n' ' ')"
[[ ! -e $start_menu ]] || fail "the uninstaller left the Start-menu folder $start_menu"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstaller left $uninstall_key"
echo "Uninstalled in $((SECONDS - started)) s: no folder, no shortcut, no registration left."
