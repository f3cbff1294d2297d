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
SRC_LIST=/etc/apt/sources.list.d/kasjer-deb-src.sources

say() { printf 'kasjer windows: %s\n' "$*" >&2; }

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

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The source entry names the suite this machine runs, so the sources match the installed host tools
# (moc, rcc, uic of Debian's qt6-base are used while cross-building). Where the packages come from is the
# machine's own business: the address (and its key) is taken from the binary entry that apt already uses
# for that suite, in either of apt's two source formats.
machine_source() {
    local codename="$1" file
    # deb822 stanzas: the first "Types: deb" stanza whose Suites name the codename.
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v want="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uris != "") {
                    print uris "\t" signed; found = 1; exit
                }
                types = ""; suites = ""; uris = ""; signed = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
            /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $1 }
            /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $1 }
            END { if (!found) flush() }' "$file" | head -n1 | grep . && return 0
    done
    # One-line entries: "deb [options] URI suite components".
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v want="$codename" '
            $1 == "deb" {
                i = 2; signed = ""
                if ($2 ~ /^\[/) {
                    while (i <= NF && $i !~ /\]$/) { if ($i ~ /signed-by=/) { signed = $i }; i++ }
                    if ($i ~ /signed-by=/) signed = $i
                    i++
                }
                if ($(i + 1) == want) { gsub(/.*signed-by=|\]$/, "", signed); print $i "\t" signed; exit }
            }' "$file" | head -n1 | grep . && return 0
    done
    return 1
}

add_deb_src() {
    local source uris signed suites
    . /etc/os-release
    if ! source="$(machine_source "$VERSION_CODENAME")"; then
        say "no apt source for $VERSION_CODENAME in /etc/apt: cannot fetch the Qt and SQLite sources"
        exit 1
    fi
    uris="${source%%$'\t'*}"
    signed="${source#*$'\t'}"
    suites="${VERSION_CODENAME} ${VERSION_CODENAME}-updates"
    {
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uris" "$suites"
        [ -z "$signed" ] || printf 'Signed-By: %s\n' "$signed"
    } | "${sudo[@]}" tee "$SRC_LIST" >/dev/null
    "${sudo[@]}" apt-get update -qq
}
remove_deb_src() {
    if [ -f "$SRC_LIST" ]; then
        "${sudo[@]}" rm -f "$SRC_LIST"
        "${sudo[@]}" apt-get update -qq || true
    fi
}

mkdir -p "$WORK"
exec > >(tee -a "$LOG") 2>&1
say "building Qt $QT_VERSION for mingw-w64 into $PREFIX (log: $LOG); this takes about half an hour on two free cores, at the lowest priority"

if [ ! -d "$WORK/src/qtbase" ] || [ ! -f "$WORK/src/qtbase/src/3rdparty/sqlite/sqlite3.c" ]; then
    trap remove_deb_src EXIT
    add_deb_src
    rm -rf "$WORK/src" && mkdir -p "$WORK/src"
    (cd "$WORK/src" && apt-get source -qq qt6-base sqlite3)
    remove_deb_src
    trap - EXIT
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
touch "$PREFIX/.complete"
say "Qt $QT_VERSION for mingw-w64 installed in $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
rm -rf "$WORK"
