#!/bin/sh
# Compiles the Windows-only sources with the MinGW compiler (syntax and types only) against the Windows
# headers and Qt's headers: those of the Qt for mingw-w64 in the cache when it has been built
# (./kasjer windows), otherwise Debian's own Qt headers, whose declarations are the same on every system
# (Qt picks its Windows parts from the compiler's macros).
#   windows_sources.sh SOURCE_ROOT FILE...   (FILE relative to SOURCE_ROOT)
# Exit 77 (a skip for CTest) only when the compiler is not installed.
set -u
compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "$compiler not found (package g++-mingw-w64-x86-64): Windows sources not checked"
    exit 77
fi
root=$1
shift
qt="${KASJER_QT_MINGW:-$HOME/.cache/kasjer/qt-mingw-6.4.2}"
if [ -f "$qt/.complete" ]; then
    qtinc="$qt/include"
    extra="-isystem $qt/mkspecs/win32-g++"
else
    qtinc=/usr/include/x86_64-linux-gnu/qt6
    extra=""
fi
if [ ! -f "$qtinc/QtCore/QObject" ]; then
    echo "Qt headers not found in $qtinc (package qt6-base-dev)"
    exit 1
fi
includes="-isystem $qtinc"
for module in QtCore QtGui QtWidgets QtNetwork QtSql QtTest; do
    includes="$includes -isystem $qtinc/$module"
done
echo "Qt headers: $qtinc"
# A suite includes what moc makes of it, which a syntax check does without.
mocdir=$(mktemp -d)
trap 'rm -rf "$mocdir"' EXIT
status=0
for file in "$@"; do
    : >"$mocdir/$(basename "$file" .cpp).moc"
    # shellcheck disable=SC2086
    if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wold-style-cast -Wshadow -Werror \
        -DUNICODE -D_UNICODE -DQT_NO_CAST_FROM_ASCII -DKASJER_TEST_DATA='"."' $includes $extra \
        -I"$root/src" -I"$root/tests" -I"$mocdir" "$root/$file"; then
        echo "ok: $file"
    else
        echo "FAILED: $file"
        status=1
    fi
done
exit $status
