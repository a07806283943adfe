# Sourced by scripts that need this machine's Debian mirrors (fresh-debian.sh,
# windows/toolkit.sh).
#
# debian_sources: one line per binary ("deb") source of this machine's apt configuration, read
# from the deb822 .sources files and from the one-line format: URI SUITE [COMPONENT...].
debian_sources() {
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  shopt -s nullglob
  files+=(/etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
  shopt -u nullglob
  local f
  for f in "${files[@]}"; do
    if [[ $f == *.sources ]]; then
      awk '
        function flush(   n, u, m, s, i, j) {
          if (types ~ /(^| )deb( |$)/ && uris != "") {
            n = split(uris, u, " "); m = split(suites, s, " ")
            for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], comps
          }
          types = ""; suites = ""; uris = ""; comps = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^Types:/      { sub(/^Types:[ \t]*/, ""); types = $0 }
        /^Suites:/     { sub(/^Suites:[ \t]*/, ""); suites = $0 }
        /^URIs:/       { sub(/^URIs:[ \t]*/, ""); uris = $0 }
        /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
        END { flush() }
      ' "$f"
    else
      awk '$1 == "deb" {
             i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
             line = $i; for (k = i + 1; k <= NF; k++) line = line " " $k; print line
           }' "$f"
    fi
  done
}
