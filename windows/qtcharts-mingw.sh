#!/usr/bin/env bash
# Builds Qt Charts (the drawer panel's charts) for the cached Qt for mingw-w64 from Debian's own qt6-charts
# source package and installs it into that Qt, once. The bundle then finds Qt6Charts.dll by the programs'
# import tables like every other Qt library.
#   windows/qtcharts-mingw.sh QT_PREFIX
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QT="${1:?usage: windows/qtcharts-mingw.sh QT_PREFIX}"
QT_VERSION=6.4.2
MARK="$QT/.charts-complete"
WORK="$QT.charts-work"
LOG="$QT.charts.log"
JOBS="${KASJER_JOBS:-$(nproc 2>/dev/null || echo 2)}"

say() { printf 'kasjer windows: %s\n' "$*" >&2; }
. "$ROOT/windows/debsource.sh"

[ -f "$QT/.complete" ] || { say "no Qt for mingw-w64 in $QT"; exit 1; }
if [ -f "$MARK" ]; then
    say "Qt Charts for mingw-w64 is in $QT"
    exit 0
fi
exec 9>"$QT.charts.lock"
if ! flock -n 9; then
    say "Qt Charts for mingw-w64 is being built by another run (log: $LOG); waiting for it"
    flock 9
fi
[ -f "$MARK" ] && exit 0

exec > >(tee -a "$LOG") 2>&1
if [ ! -f "$WORK/src/CMakeLists.txt" ]; then
    rm -rf "$WORK/fetch" "$WORK/src"
    fetch_debian_sources "$WORK/fetch" qt6-charts
    srcdir="$(find "$WORK/fetch" -maxdepth 1 -type d -name "qt6-charts-$QT_VERSION*" | head -n1)"
    [ -n "$srcdir" ] || { say "the qt6-charts source package did not unpack"; exit 1; }
    mv "$srcdir" "$WORK/src"
    rm -rf "$WORK/fetch"
fi

say "building Qt Charts $QT_VERSION for mingw-w64 into $QT (log: $LOG)"
host_cmake="$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/Qt6HostInfoConfig.cmake$')")")"
# This Qt has no OpenGL: the charts draw with the raster engine, which is all the panel uses.
if [ ! -f "$WORK/build/build.ninja" ]; then
    nice -n 19 cmake -S "$WORK/src" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$QT/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_INSTALL_PREFIX="$QT" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
fi
nice -n 19 ionice -c3 cmake --build "$WORK/build" --parallel "$JOBS"
cmake --install "$WORK/build" >/dev/null
[ -f "$QT/bin/Qt6Charts.dll" ] || { say "Qt6Charts.dll was not installed into $QT"; exit 1; }
touch "$MARK"
rm -rf "$WORK"
say "Qt Charts installed into $QT"
