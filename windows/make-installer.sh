#!/usr/bin/env bash
# Makes the per-user installer of a bundle folder.
#   windows/make-installer.sh DIST VERSION OUTFILE
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIST="$(cd "${1:?usage: windows/make-installer.sh DIST VERSION OUTFILE}" && pwd)"
VERSION="${2:?}" OUTFILE="${3:?}"
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
# The uninstaller removes exactly the files the installer wrote.
(cd "$DIST" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | awk '{ print "Delete \"$INSTDIR\\" $0 "\"" }'
 cd "$DIST" && find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | awk '{ print "RMDir \"$INSTDIR\\" $0 "\"" }') \
    >"$list"
makensis -V2 -DVERSION="$VERSION" -DDIST="$DIST" -DFILELIST="$list" \
    -DICON="$ROOT/src/ui/resources/kasjer.ico" -DOUTFILE="$OUTFILE" "$ROOT/windows/installer.nsi"
