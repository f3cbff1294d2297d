#!/usr/bin/env bash
# Builds the mingw-w64 POSIX-thread runtime (libwinpthread-1.dll) that the Windows programs ship, from Debian's
# own mingw-w64 source package with windows/winpthreads-key-order.patch applied, once, into a cache folder
# outside the work tree. The system's copy of the DLL runs the destructors of a thread's thread_local
# variables on freed memory (see the patch); the bundle takes this one instead. Reuses the cache when it was
# built from the source of the mingw-w64 installed here.
#   windows/winpthreads-mingw.sh [CACHE_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${1:-${KASJER_WINPTHREADS_MINGW:-$HOME/.cache/kasjer/winpthreads-mingw}}"
WORK="$PREFIX.work"
LOG="$PREFIX.log"
JOBS="${KASJER_JOBS:-$(nproc 2>/dev/null || echo 2)}"
HOST=x86_64-w64-mingw32
PATCH="$ROOT/windows/winpthreads-key-order.patch"

say() { printf 'kasjer windows: %s\n' "$*" >&2; }
. "$ROOT/windows/debsource.sh"

# The DLL must be the one the installed headers and import library describe: the cache names the version
# of the package it was built for, and the patch it carries.
installed="$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null)" ||
    { say "mingw-w64-x86-64-dev is not installed"; exit 1; }
stamp="$installed $(sha256sum "$PATCH" | cut -c1-16)"
if [ -f "$PREFIX/.complete" ] && [ "$(cat "$PREFIX/.complete")" = "$stamp" ]; then
    say "the thread runtime for mingw-w64 ($installed) is in $PREFIX"
    exit 0
fi
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
if ! flock -n 9; then
    say "the thread runtime for mingw-w64 is being built by another run (log: $LOG); waiting for it"
    flock 9
fi
[ -f "$PREFIX/.complete" ] && [ "$(cat "$PREFIX/.complete")" = "$stamp" ] && exit 0
case "$PREFIX" in
    "$ROOT"|"$ROOT"/*) say "the thread runtime cache must lie outside the work tree ($PREFIX)"; exit 2 ;;
esac

rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK"
exec > >(tee -a "$LOG") 2>&1
say "building the thread runtime for mingw-w64 ($installed) into $PREFIX (log: $LOG); under a minute"

fetch_debian_sources "$WORK/src" mingw-w64
src="$(find "$WORK/src" -maxdepth 1 -type d -name 'mingw-w64-*' | head -n1)"
[ -n "$src" ] || { say "the mingw-w64 source package did not unpack"; exit 1; }
fetched="$(sed -n 's/^Version: //p' "$WORK"/src/mingw-w64_*.dsc | head -n1)"
[ "$fetched" = "$installed" ] ||
    say "the source is mingw-w64 $fetched, the installed package $installed; building from $fetched"
(cd "$src" && patch -p1 --forward --quiet <"$PATCH") || { say "$PATCH does not apply to mingw-w64 $fetched"; exit 1; }

mkdir -p "$WORK/build"
cd "$WORK/build"
nice -n 19 "$src/mingw-w64-libraries/winpthreads/configure" -q --host="$HOST" --prefix="$PREFIX" \
    --enable-shared --disable-static
nice -n 19 make -s -j "$JOBS"
make -s install >/dev/null
[ -f "$PREFIX/bin/libwinpthread-1.dll" ] || { say "libwinpthread-1.dll was not built"; exit 1; }
echo "$stamp" >"$PREFIX/.complete"
say "the thread runtime for mingw-w64 installed in $PREFIX"
rm -rf "$WORK"
