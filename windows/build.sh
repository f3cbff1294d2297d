#!/usr/bin/env bash
# Cross-builds the programs and the test suites for 64-bit Windows against the Qt in the cache, bundles each
# program with the DLLs and plugins it needs, and makes the per-user installer.
#   windows/build.sh QT_PREFIX LIBPQ_PREFIX THREADS_PREFIX
# Output in build-windows/: bin/ (programs and tests), dist/ (the bundle), kasjer-<version>-win64.exe.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: windows/build.sh QT_PREFIX LIBPQ_PREFIX THREADS_PREFIX"
QT="${1:?$usage}"
LIBPQ="${2:?$usage}"
THREADS="${3:?$usage}"
BUILD="$ROOT/build-windows"
JOBS="${KASJER_JOBS:-$(nproc 2>/dev/null || echo 2)}"

say() { printf 'kasjer windows: %s\n' "$*" >&2; }

[ -f "$QT/.complete" ] || { say "no Qt for mingw-w64 in $QT (./kasjer windows builds it)"; exit 1; }

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$QT/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/Qt6HostInfoConfig.cmake$')")")" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/windows/wine-run.sh" \
        -DKASJER_ARGON2_PREFIX="${KASJER_ARGON2_MINGW:-$HOME/.cache/kasjer/libargon2-mingw}" \
        -DKASJER_WERROR=ON -DKASJER_BUILD_TESTS=ON -DKASJER_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS"

"$ROOT/windows/bundle.sh" "$QT" "$LIBPQ" "$THREADS" "$BUILD/dist" "$BUILD/bin/kasjer.exe" "$BUILD/bin/kasjer-cli.exe"
# The tests run from bin/ and need the same DLLs there, and the offscreen platform besides.
"$ROOT/windows/bundle.sh" "$QT" "$LIBPQ" "$THREADS" "$BUILD/bin" "$BUILD"/bin/*.exe

version="$(sed -n 's/^project(kasjer VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
setup="$BUILD/kasjer-$version-win64.exe"
"$ROOT/windows/make-installer.sh" "$BUILD/dist" "$version" "$setup"
say "installer: $setup ($(du -h "$setup" | cut -f1))"
