#!/usr/bin/env bash
# Lays out the folder that runs velmora.exe by itself on 64-bit Windows, as windeployqt would:
# the program, the Qt plugins it loads, every DLL that these import and that Windows does not
# provide (Qt, OpenSSL, the MinGW-w64 runtime), Qt's Spanish texts and the fonts' licences.
#
#   deploy.sh EXE FOLDER QT_PREFIX OPENSSL_PREFIX QT_TRANSLATIONS RUNTIME_DIR...
#
# The DLLs are found by reading the import tables (objdump -p), so that a DLL that is missing
# from the search folders fails here, not on a user's machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1 dist=$2 qt=$3 openssl=$4 translations=$5
shift 5
runtime_dirs=("$@")
objdump=x86_64-w64-mingw32-objdump

# What the client loads besides its imports: the Windows platform, styles, TLS backends (OpenSSL
# first, Schannel as Qt's fallback, and the certificate-only one), image formats (the JPEG
# background), and OpenSSL's DLLs, which Qt's OpenSSL backend loads by name at run time.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll
  tls/qopensslbackend.dll tls/qschannelbackend.dll tls/qcertonlybackend.dll
  imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll)
search_dirs=("$qt/bin" "$openssl/bin" "${runtime_dirs[@]}")

rm -rf "$dist"
mkdir -p "$dist"
cp "$exe" "$dist/velmora.exe"
for plugin in "${plugins[@]}"; do
  mkdir -p "$dist/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$dist/$plugin"
done
for dll in "$openssl"/bin/libssl-*.dll "$openssl"/bin/libcrypto-*.dll; do
  cp "$dll" "$dist/"
done

# Copies, one after the other, every DLL imported by what the folder holds, until none is
# missing. A DLL in none of the search folders is the system's (KERNEL32, USER32, ...).
find_dll() {
  local name=$1 dir f
  for dir in "${search_dirs[@]}"; do
    f=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit)
    if [[ -n $f ]]; then
      echo "$f"
      return
    fi
  done
}
declare -A seen=()
queue=("$dist/velmora.exe" "${plugins[@]/#/$dist/}" "$dist"/lib*.dll)
while ((${#queue[@]})); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r name; do
    key=${name,,}
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    source=$(find_dll "$name")
    [[ -n $source ]] || continue
    if [[ ! -f $dist/$name ]]; then
      cp "$source" "$dist/$name"
      queue+=("$dist/$name")
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Debian's MinGW runtime DLLs carry their debugging information (libstdc++ is 23 MB with it, 2 MB
# without); a user's folder needs none.
find "$dist" -type f \( -name '*.dll' -o -name '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# Qt's own texts in Spanish, where the client looks for them next to itself.
mkdir -p "$dist/translations"
cp "$translations/qtbase_es.qm" "$dist/translations/"

# The fonts are built into the program; their licences travel with it.
mkdir -p "$dist/licences"
cp "$root"/assets/fonts/*-OFL.txt "$dist/licences/"

echo "Laid out $dist:"
(cd "$dist" && find . -type f | sort | sed 's/^\.\//  /')
