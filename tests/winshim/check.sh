#!/bin/sh
# Compiles the Windows-only sources with the MinGW compiler (syntax and types only) against the Windows
# headers and the Qt stand-ins of this folder.
#   check.sh SOURCE_ROOT FILE...   (FILE relative to SOURCE_ROOT)
# Exit 77 (a skip for CTest) only when the compiler is not installed.
set -u
compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "$compiler not found (package g++-mingw-w64-x86-64): Windows sources not checked"
    exit 77
fi
root=$1
shift
shim=$(dirname "$0")
status=0
for file in "$@"; do
    if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wold-style-cast -Wshadow -Werror \
        -DUNICODE -D_UNICODE -DQT_NO_CAST_FROM_ASCII -I"$shim" -I"$root/src" "$root/$file"; then
        echo "ok: $file"
    else
        echo "FAILED: $file"
        status=1
    fi
done
exit $status
