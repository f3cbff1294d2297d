#!/usr/bin/env bash
# Builds PostgreSQL's client library (libpq) for 64-bit Windows with mingw-w64 from Debian's own source
# packages, once, into a cache folder outside the work tree: libpq.dll with OpenSSL linked in (so that a
# desk's sslmode works as on Linux), its import library and headers. Reuses the cache when it is complete.
#   windows/libpq-mingw.sh [CACHE_DIR]
# The build runs at the lowest CPU and I/O priority; its log is CACHE_DIR.log.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PG_MAJOR=15
PREFIX="${1:-${KASJER_LIBPQ_MINGW:-$HOME/.cache/kasjer/libpq-mingw-$PG_MAJOR}}"
WORK="$PREFIX.work"
LOG="$PREFIX.log"
JOBS="${KASJER_JOBS:-$(nproc 2>/dev/null || echo 2)}"
HOST=x86_64-w64-mingw32

say() { printf 'kasjer windows: %s\n' "$*" >&2; }
. "$ROOT/windows/debsource.sh"

if [ -f "$PREFIX/.complete" ]; then
    say "libpq $PG_MAJOR for mingw-w64 is in $PREFIX"
    exit 0
fi
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
if ! flock -n 9; then
    say "libpq for mingw-w64 is being built by another run (log: $LOG); waiting for it"
    flock 9
fi
[ -f "$PREFIX/.complete" ] && exit 0
case "$PREFIX" in
    "$ROOT"|"$ROOT"/*) say "the libpq cache must lie outside the work tree ($PREFIX)"; exit 2 ;;
esac

mkdir -p "$WORK"
exec > >(tee -a "$LOG") 2>&1
say "building libpq $PG_MAJOR and OpenSSL for mingw-w64 into $PREFIX (log: $LOG); a few minutes, at the lowest priority"

pgsrc() { find "$WORK/src" -maxdepth 1 -type d -name "postgresql-$PG_MAJOR-*" | head -n1; }
sslsrc() { find "$WORK/src" -maxdepth 1 -type d -name 'openssl-*' | head -n1; }
if [ -z "$(pgsrc)" ] || [ -z "$(sslsrc)" ]; then
    rm -rf "$WORK/src"
    fetch_debian_sources "$WORK/src" "postgresql-$PG_MAJOR" openssl
fi
[ -n "$(pgsrc)" ] && [ -n "$(sslsrc)" ] || { say "the source packages did not unpack"; exit 1; }

low() { nice -n 19 ionice -c3 "$@"; }

# OpenSSL as static libraries, linked into libpq.dll: one DLL fewer to ship, and no clash with another
# program's OpenSSL DLLs on the same PC.
SSL="$WORK/openssl"
if [ ! -f "$SSL/lib/libssl.a" ]; then
    (cd "$(sslsrc)" &&
        low ./Configure mingw64 no-shared no-tests no-engine no-module --cross-compile-prefix="$HOST-" \
            --prefix="$SSL" --libdir=lib --openssldir=/nonexistent >/dev/null &&
        low make -s -j "$JOBS" build_libs >/dev/null &&
        make -s install_dev >/dev/null)
fi

# Only the client library: no server, no tools, nothing that would need readline, zlib or ICU.
cd "$(pgsrc)"
if [ ! -f src/Makefile.global ]; then
    low ./configure -q --host="$HOST" --prefix="$PREFIX" --without-readline --without-zlib --without-icu \
        --without-gssapi --without-ldap --with-ssl=openssl \
        CPPFLAGS="-I$SSL/include" LDFLAGS="-L$SSL/lib" LIBS="-lcrypt32 -lws2_32 -lgdi32"
fi
low make -s -j "$JOBS" -C src/interfaces/libpq
make -s -C src/interfaces/libpq install
make -s -C src/include install >/dev/null
# The DLL lands in bin/, the import library in lib/; Qt's driver links the import library.
[ -f "$PREFIX/lib/libpq.dll" ] && mv -f "$PREFIX/lib/libpq.dll" "$PREFIX/bin/"
[ -f "$PREFIX/bin/libpq.dll" ] || { say "libpq.dll was not built"; exit 1; }
"$HOST-strip" --strip-debug "$PREFIX/bin/libpq.dll"
touch "$PREFIX/.complete"
say "libpq for mingw-w64 installed in $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
rm -rf "$WORK"
