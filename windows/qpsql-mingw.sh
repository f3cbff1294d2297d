#!/usr/bin/env bash
# Builds Qt's PostgreSQL driver (the QPSQL plugin) for the cached Qt for mingw-w64 against the cached libpq
# and installs it among that Qt's plugins, once. The driver's sources come from Qt's own source package: the
# copy the Qt build kept beside its cache, or a fresh fetch of Debian's qt6-base source.
#   windows/qpsql-mingw.sh QT_PREFIX LIBPQ_PREFIX
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QT="${1:?usage: windows/qpsql-mingw.sh QT_PREFIX LIBPQ_PREFIX}"
LIBPQ="${2:?usage: windows/qpsql-mingw.sh QT_PREFIX LIBPQ_PREFIX}"
QT_VERSION=6.4.2
PLUGIN="$QT/plugins/sqldrivers/qsqlpsql.dll"
WORK="$QT.qpsql-work"
JOBS="${KASJER_JOBS:-$(nproc 2>/dev/null || echo 2)}"

say() { printf 'kasjer windows: %s\n' "$*" >&2; }
. "$ROOT/windows/debsource.sh"

[ -f "$QT/.complete" ] || { say "no Qt for mingw-w64 in $QT"; exit 1; }
[ -f "$LIBPQ/.complete" ] || { say "no libpq for mingw-w64 in $LIBPQ"; exit 1; }
if [ -f "$PLUGIN" ]; then
    say "Qt's PostgreSQL driver is in $QT"
    exit 0
fi
exec 9>"$QT.qpsql.lock"
flock 9
[ -f "$PLUGIN" ] && exit 0

sources="$QT.sqldrivers-src"
if [ ! -f "$sources/psql/qsql_psql.cpp" ]; then
    rm -rf "$WORK/src"
    fetch_debian_sources "$WORK/src" qt6-base
    qtdir="$(find "$WORK/src" -maxdepth 1 -type d -name "qt6-base-$QT_VERSION*" | head -n1)"
    [ -n "$qtdir" ] || { say "the qt6-base source package did not unpack"; exit 1; }
    rm -rf "$sources"
    cp -r "$qtdir/src/plugins/sqldrivers" "$sources"
fi

say "building Qt's PostgreSQL driver for mingw-w64 into $QT"
host_cmake="$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/Qt6HostInfoConfig.cmake$')")")"
rm -rf "$WORK/build"
# Only the PostgreSQL driver: the SQLite one is already part of that Qt.
nice -n 19 cmake -S "$sources" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QT/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_INSTALL_PREFIX="$QT" \
    -DPostgreSQL_ROOT="$LIBPQ" -DPostgreSQL_INCLUDE_DIR="$LIBPQ/include" \
    -DPostgreSQL_LIBRARY="$LIBPQ/lib/libpq.a" \
    -DFEATURE_sql_psql=ON -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF >/dev/null
nice -n 19 cmake --build "$WORK/build" --parallel "$JOBS"
cmake --install "$WORK/build" >/dev/null
[ -f "$PLUGIN" ] || { say "the PostgreSQL driver was not installed into $QT"; exit 1; }
rm -rf "$WORK"
say "Qt's PostgreSQL driver installed: $PLUGIN (it loads $LIBPQ/bin/libpq.dll)"
