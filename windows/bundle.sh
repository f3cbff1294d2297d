#!/usr/bin/env bash
# Copies next to Windows programs every DLL they load (Qt's, libpq and the mingw-w64 runtime, found by walking
# the import tables), the Qt plugins they need (platforms, TLS backend, SQLite and PostgreSQL drivers, styles,
# print support) and Qt's Polish translations. The thread runtime comes from THREADS_PREFIX
# (windows/winpthreads-mingw.sh), never from the system: the system's copy breaks a program's end.
#   windows/bundle.sh QT_PREFIX LIBPQ_PREFIX THREADS_PREFIX DEST EXE...
set -euo pipefail

QT="$1" LIBPQ="$2" THREADS="$3" DEST="$4"
shift 4
mkdir -p "$DEST"
[ -f "$THREADS/bin/libwinpthread-1.dll" ] ||
    { echo "bundle: no libwinpthread-1.dll in $THREADS/bin (windows/winpthreads-mingw.sh builds it)" >&2; exit 1; }

gccdir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
search=("$THREADS/bin" "$QT/bin" "$LIBPQ/bin" "$gccdir" /usr/x86_64-w64-mingw32/lib
        /usr/lib/gcc/x86_64-w64-mingw32/*-posix)

# Debian's mingw-w64 runtime DLLs carry their debugging sections (libstdc++ alone is over 20 MB with them).
copy_dll() { cp -f "$1" "$2" && x86_64-w64-mingw32-strip --strip-debug "$2/$(basename "$1")"; }

imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

# Windows names DLLs without regard to case (libpq's import library asks for "LIBPQ.dll").
find_dll() {
    local dir found
    for dir in "${search[@]}"; do
        [ -f "$dir/$1" ] && { echo "$dir/$1"; return 0; }
        found="$(find "$dir" -maxdepth 1 -type f -iname "$1" 2>/dev/null | head -n1)"
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    return 1
}

declare -A seen=()
queue=()
for exe in "$@"; do
    [ "$(dirname "$exe")" = "$DEST" ] || cp -f "$exe" "$DEST/"
    queue+=("$exe")
done
for plugin in platforms/qwindows.dll platforms/qoffscreen.dll tls/qschannelbackend.dll sqldrivers/qsqlite.dll \
              sqldrivers/qsqlpsql.dll styles/qwindowsvistastyle.dll imageformats/qico.dll; do
    [ -f "$QT/plugins/$plugin" ] || { echo "bundle: Qt plugin $plugin missing in $QT" >&2; exit 1; }
    mkdir -p "$DEST/$(dirname "$plugin")"
    copy_dll "$QT/plugins/$plugin" "$DEST/$(dirname "$plugin")"
    queue+=("$QT/plugins/$plugin")
done
# Print support's Windows backend is a plugin in some Qt versions and built into the library in others.
if [ -d "$QT/plugins/printsupport" ]; then
    mkdir -p "$DEST/printsupport"
    for plugin in "$QT"/plugins/printsupport/*.dll; do
        copy_dll "$plugin" "$DEST/printsupport"
        queue+=("$plugin")
    done
fi

# Qt's own Polish texts (print preview, file dialogs); the program looks for them in translations/ beside it.
# The .qm files are the same on every system: Debian's (qt6-translations-l10n) serve when the Qt build has none.
mkdir -p "$DEST/translations"
for qm in qtbase_pl.qm qt_pl.qm; do
    for dir in "$QT/translations" /usr/share/qt6/translations; do
        if [ -f "$dir/$qm" ]; then cp -f "$dir/$qm" "$DEST/translations/"; break; fi
    done
done
[ -f "$DEST/translations/qtbase_pl.qm" ] || echo "bundle: qtbase_pl.qm not found; Qt's windows will speak English" >&2

while [ ${#queue[@]} -gt 0 ]; do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    while IFS= read -r dll; do
        key="${dll,,}"
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        # Anything not found among Qt's and the compiler's DLLs is part of Windows itself.
        if path="$(find_dll "$dll")"; then
            copy_dll "$path" "$DEST"
            queue+=("$path")
        fi
    done < <(imports "$file")
done
