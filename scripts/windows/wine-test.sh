#!/usr/bin/env bash
# Runs one Windows test program under Wine in a session of its own: its own Xvfb display and its
# own Wine prefix (and so its own wineserver, with its own idea of the active window), cloned
# from a prepared one. CTest runs each test through this (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR), so tests that run side by side never take the keyboard focus
# or the window activation from one another, whatever the number of cores.
#
#   VELMORA_WINE_TEMPLATE=DIR wine-test.sh PROGRAM.exe [ARGUMENT...]
#
# The template is a prefix made by wine-prefix.sh. A clone shares the template's large,
# read-only folders (the Windows system files, about 690 MB) through hard links and copies
# everything else: the registry, the user's folders, the INI files. WINEPATH, WINEDEBUG and
# WINEDLLOVERRIDES are taken from the environment.
set -euo pipefail
: "${VELMORA_WINE_TEMPLATE:?set VELMORA_WINE_TEMPLATE to a prefix made by wine-prefix.sh}"
template=$VELMORA_WINE_TEMPLATE
[[ -f $template/system.reg ]] || { echo "wine-test.sh: no Wine prefix in $template" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-test.XXXXXX")
xvfb=
cleanup() {
  WINEPREFIX=$work/prefix wineserver --kill 2>/dev/null || true
  [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The clone: hard links to what Wine only reads, copies of what it may write.
prefix=$work/prefix
mkdir -p "$prefix/drive_c/windows"
shared=(system32 syswow64 winsxs)
for entry in "$template"/* "$template"/.[!.]*; do
  [[ -e $entry || -L $entry ]] || continue
  case ${entry##*/} in
    drive_c | wineserver) ;; # the running server's, made anew
    *) cp -a "$entry" "$prefix/" ;;
  esac
done
for entry in "$template"/drive_c/*; do
  [[ ${entry##*/} == windows ]] || cp -a "$entry" "$prefix/drive_c/"
done
for entry in "$template"/drive_c/windows/*; do
  name=${entry##*/}
  if [[ " ${shared[*]} " == *" $name "* ]]; then
    cp -al "$entry" "$prefix/drive_c/windows/"
  else
    cp -a "$entry" "$prefix/drive_c/windows/"
  fi
done

# A display of its own; Xvfb says which once it is ready to take clients. It does not reset
# when its last client goes, which would refuse a client that connects just then.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s $work/display ]] || { echo "wine-test.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(tr -d '\n' <"$work/display")
export WINEPREFIX=$prefix

# Wine's services start with the first program and inherit its standard output and error: started
# here, they hold nothing of the test's, which CTest reads through pipes.
wineserver --persistent
wine cmd /c exit </dev/null >/dev/null 2>&1
status=0
wine "$@" || status=$?
exit "$status"
