#!/usr/bin/env bash
# Writes README-Windows.txt for the Windows zip and installer on standard output:
#   scripts/readme-windows.sh TEMPLATE VERSION TARVO-CLI...
# The exit statuses come from the one table, as the program (a command: the Windows build's
# tarvo-cli.exe through Wine, or a Linux tarvo-cli of the same tree) prints it at the end of
# its --help, so that the file never falls behind the program. UTF-8 with a byte-order mark and CR LF line ends: the Notepad of older Windows
# takes a file without the mark for the ANSI code page, and one without CR for a single line.
set -euo pipefail
template=$1 version=$2
shift 2

statuses=$("$@" --help | tr -d '\r' | awk '
  done { next }
  /^Exit status:/ { on = 1; next }
  on && !/^  [0-9]/ { done = 1; next }
  on {
    # "  N  meaning": the meaning folded to the width of a plain text window, its lines
    # indented under its first.
    code = $1
    sub(/^  [0-9]+  /, "")
    line = sprintf("  %-5s", code)
    n = split($0, words, " ")
    for (i = 1; i <= n; i++) {
      if (length(line) + 1 + length(words[i]) > 86 && line !~ /^ *[0-9]+ *$/) {
        print line
        line = "       " words[i]
      } else {
        line = line (line ~ /^ *[0-9]+ *$/ ? "" : " ") words[i]
      }
    }
    print line
  }')
[ -n "$statuses" ] || { echo "readme-windows.sh: no exit statuses in $* --help" >&2; exit 1; }

printf '\xEF\xBB\xBF'
awk -v statuses="$statuses" -v version="$version" '
  { gsub(/@VERSION@/, version) }
  $0 == "@EXIT_STATUSES@" { print statuses; next }
  { print }
' "$template" | sed 's/$/\r/'
