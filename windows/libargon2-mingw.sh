#!/usr/bin/env bash
# Builds the Argon2 reference library (the password hashes) for 64-bit Windows with mingw-w64 from Debian's own
# source package, once, into a cache folder outside the work tree: a static libargon2.a and argon2.h, linked
# into the programs, so no DLL more is shipped. The same library and version as the Linux build's libargon2.
#   windows/libargon2-mingw.sh [CACHE_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${1:-${KASJER_ARGON2_MINGW:-$HOME/.cache/kasjer/libargon2-mingw}}"
WORK="$PREFIX.work"
LOG="$PREFIX.log"
HOST=x86_64-w64-mingw32

say() { printf 'kasjer windows: %s\n' "$*" >&2; }
. "$ROOT/windows/debsource.sh"

if [ -f "$PREFIX/.complete" ]; then
    say "libargon2 for mingw-w64 is in $PREFIX"
    exit 0
fi
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
if ! flock -n 9; then
    say "libargon2 for mingw-w64 is being built by another run (log: $LOG); waiting for it"
    flock 9
fi
[ -f "$PREFIX/.complete" ] && exit 0
case "$PREFIX" in
    "$ROOT"|"$ROOT"/*) say "the libargon2 cache must lie outside the work tree ($PREFIX)"; exit 2 ;;
esac

rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK"
exec > >(tee -a "$LOG") 2>&1
say "building libargon2 for mingw-w64 into $PREFIX (log: $LOG); a few seconds"

fetch_debian_sources "$WORK/src" argon2
src="$(find "$WORK/src" -maxdepth 1 -type d -name 'argon2-*' | head -n1)"
[ -n "$src" ] && [ -f "$src/include/argon2.h" ] || { say "the argon2 source package did not unpack"; exit 1; }

# The portable reference code (no SSE assumptions about the desk PC's processor), its threads through the
# Windows calls the library makes by itself.
mkdir -p "$PREFIX/lib" "$PREFIX/include" "$WORK/obj"
for file in argon2 core blake2/blake2b thread encoding ref; do
    "$HOST-gcc" -O2 -std=c89 -I"$src/include" -I"$src/src" -c "$src/src/$file.c" \
        -o "$WORK/obj/$(basename "$file").o"
done
"$HOST-ar" rcs "$PREFIX/lib/libargon2.a" "$WORK"/obj/*.o
cp "$src/include/argon2.h" "$PREFIX/include/"
touch "$PREFIX/.complete"
say "libargon2 for mingw-w64 installed in $PREFIX"
rm -rf "$WORK"
