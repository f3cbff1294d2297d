#!/usr/bin/env bash
# Builds Qt (qtbase only) for 64-bit Windows with mingw-w64 from Debian's own source packages, once, into a
# cache folder outside the work tree. Reuses the cache when it is complete.
#   windows/qt-mingw.sh [CACHE_DIR]
# The build runs at the lowest CPU and I/O priority; its log is CACHE_DIR.log.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QT_VERSION=6.4.2
PREFIX="${1:-${KASJER_QT_MINGW:-$HOME/.cache/kasjer/qt-mingw-$QT_VERSION}}"
WORK="$PREFIX.work"
LOG="$PREFIX.log"
JOBS="${KASJER_JOBS:-$(nproc 2>/dev/null || echo 2)}"

say() { printf 'kasjer windows: %s\n' "$*" >&2; }
. "$ROOT/windows/debsource.sh"

if [ -f "$PREFIX/.complete" ]; then
    say "Qt $QT_VERSION for mingw-w64 is in $PREFIX"
    exit 0
fi

# One build at a time; a second caller waits for the first and then finds the cache complete.
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
if ! flock -n 9; then
    say "Qt $QT_VERSION for mingw-w64 is being built by another run (log: $LOG); waiting for it"
    flock 9
fi
if [ -f "$PREFIX/.complete" ]; then
    say "Qt $QT_VERSION for mingw-w64 is in $PREFIX"
    exit 0
fi

case "$PREFIX" in
    "$ROOT"|"$ROOT"/*) say "the Qt cache must lie outside the work tree ($PREFIX)"; exit 2 ;;
esac

mkdir -p "$WORK"
exec > >(tee -a "$LOG") 2>&1
say "building Qt $QT_VERSION for mingw-w64 into $PREFIX (log: $LOG); this takes about half an hour on two free cores, at the lowest priority"

if [ ! -d "$WORK/src/qtbase" ] || [ ! -f "$WORK/src/qtbase/src/3rdparty/sqlite/sqlite3.c" ]; then
    rm -rf "$WORK/src"
    fetch_debian_sources "$WORK/src" qt6-base sqlite3
    qtdir="$(find "$WORK/src" -maxdepth 1 -type d -name "qt6-base-$QT_VERSION*" | head -n1)"
    sqlitedir="$(find "$WORK/src" -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)"
    [ -n "$qtdir" ] && [ -n "$sqlitedir" ] || { say "the source packages did not unpack"; exit 1; }
    mv "$qtdir" "$WORK/src/qtbase"
    # Debian's tarball leaves out Qt's bundled SQLite; the amalgamation is made from Debian's sqlite3 source.
    (cd "$sqlitedir" && ./configure -q >/dev/null && nice -n 19 make -s sqlite3.c)
    mkdir -p "$WORK/src/qtbase/src/3rdparty/sqlite"
    cp "$sqlitedir/sqlite3.c" "$sqlitedir/sqlite3.h" "$WORK/src/qtbase/src/3rdparty/sqlite/"
    [ -f "$sqlitedir/sqlite3ext.h" ] && cp "$sqlitedir/sqlite3ext.h" "$WORK/src/qtbase/src/3rdparty/sqlite/"
fi

# Debian keeps the host Qt's CMake files under the multiarch folder, which Qt does not look into by itself.
host_cmake_dir() {
    local dir
    dir="$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/Qt6HostInfoConfig.cmake$')")")"
    [ -n "$dir" ] && [ -d "$dir" ] || { say "Debian's qt6-base-dev (host tools) is not installed"; exit 1; }
    echo "$dir"
}

# The toolchain file is kept beside the Qt build: Qt's own toolchain file loads it again for every program
# built against this Qt, whichever work tree that program lives in.
mkdir -p "$PREFIX.toolchain"
cp "$ROOT/cmake/mingw-w64-x86_64.cmake" "$PREFIX.toolchain/mingw-w64-x86_64.cmake"

# An interrupted build (a machine handed on, a reboot) goes on where it stopped.
mkdir -p "$WORK/build"
cd "$WORK/build"
CONFIGURE_ARGS=(-prefix "$PREFIX" -release -xplatform win32-g++
    -qt-host-path /usr -nomake examples -nomake tests -no-pkg-config
    -schannel -no-openssl -sql-sqlite -qt-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-ibase
    -no-dbus -no-opengl -no-icu -no-feature-vulkan -no-feature-tabletevent
    # Qt's GUI builds its DirectWrite font engine only together with Direct2D, while the print support
    # uses it whenever DirectWrite is on: both go, or the print support does not link (the two FEATURE_ values
    # below also turn it off in a build folder configured before).
    -no-feature-direct2d -no-feature-directwrite
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -no-fontconfig
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PREFIX.toolchain/mingw-w64-x86_64.cmake"
    -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF
    -DQT_HOST_PATH_CMAKE_DIR="$(host_cmake_dir)")
# Configured again whenever the options above change; the build then redoes only what they touch.
if [ ! -f build.ninja ] || [ "$(cat .kasjer-configure 2>/dev/null)" != "${CONFIGURE_ARGS[*]}" ]; then
    nice -n 19 ionice -c3 "$WORK/src/qtbase/configure" "${CONFIGURE_ARGS[@]}"
    printf '%s' "${CONFIGURE_ARGS[*]}" > .kasjer-configure
fi
nice -n 19 ionice -c3 cmake --build . --parallel "$JOBS"
cmake --install .
# Qt's own database drivers' sources stay beside the cache: the PostgreSQL driver is built from them against
# the cross-built libpq (windows/qpsql-mingw.sh).
rm -rf "$PREFIX.sqldrivers-src"
cp -r "$WORK/src/qtbase/src/plugins/sqldrivers" "$PREFIX.sqldrivers-src"
touch "$PREFIX/.complete"
say "Qt $QT_VERSION for mingw-w64 installed in $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
rm -rf "$WORK"
