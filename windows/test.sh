#!/usr/bin/env bash
# Runs the Windows build's suites as Windows programs under Wine (CTest with windows/wine-run.sh as the
# emulator), then installs and removes the installer under Wine.
#   windows/test.sh [CTEST ARGS...]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-windows"
export KASJER_WINEPREFIX="${KASJER_WINEPREFIX:-$BUILD/wine}"
WINESERVER="${KASJER_WINESERVER:-/usr/lib/wine/wineserver}"

say() { printf 'kasjer windows-test: %s\n' "$*" >&2; }

[ -f "$BUILD/CTestTestfile.cmake" ] || { say "no Windows build in $BUILD (./kasjer windows makes it)"; exit 1; }

# One Wine server for the whole run, ended with it; a fresh prefix is made once.
stop_wine() { WINEPREFIX="$KASJER_WINEPREFIX" "$WINESERVER" -k 2>/dev/null || true; }
trap stop_wine EXIT
"$ROOT/windows/wine-run.sh" cmd /c exit 0 >/dev/null
# A Windows PC keeps its fonts in C:\Windows\Fonts, and Qt's offscreen platform on Windows (the suites' one,
# given that folder as QT_QPA_FONTDIR) reads fonts only from there. A Wine prefix has none of its own (Wine's
# windows draw with the Linux fonts through fontconfig). It gets the face that stands in for Arial on Linux
# (Nimbus Sans, with the Polish letters and Arial's widths) and no other, so that every family the programs
# ask for falls back to it: text is laid out under Wine as on Linux and on a Windows PC.
fonts="$KASJER_WINEPREFIX/drive_c/windows/Fonts"
urw=/usr/share/fonts/opentype/urw-base35
mkdir -p "$fonts"
for face in NimbusSans-Regular NimbusSans-Bold NimbusSans-Italic NimbusSans-BoldItalic; do
    [ -f "$urw/$face.otf" ] || { say "no $urw/$face.otf (package fonts-urw-base35)"; exit 1; }
    cp -u "$urw/$face.otf" "$fonts/"
done
# The server of that first run lingers a few seconds; a persistent one can start only after it.
WINEPREFIX="$KASJER_WINEPREFIX" "$WINESERVER" -w
WINEPREFIX="$KASJER_WINEPREFIX" "$WINESERVER" -p
# Wine's own service programs start with the first Windows program and keep its standard output and error:
# started by a suite, they would hold CTest's pipe open after the suite has ended. A program that waits for
# the whole run starts them here, on /dev/null.
# (Its input is a pipe that nobody writes to, so its "pause" lasts until it is ended.)
rm -f "$BUILD/wine-keeper" && mkfifo "$BUILD/wine-keeper"
exec 8<>"$BUILD/wine-keeper"
"$ROOT/windows/wine-run.sh" cmd /c pause <&8 >/dev/null 2>&1 &
keeper=$!
stop_wine() {
    kill "$keeper" 2>/dev/null || true
    WINEPREFIX="$KASJER_WINEPREFIX" "$WINESERVER" -k 2>/dev/null || true
    exec 8>&-
    rm -f "$BUILD/wine-keeper"
}
sleep 3

status=0
# Under Wine the suites do not share the machine's cores well; two at a time at most.
# The printing suite draws text through Wine's windows, which need an X display: a virtual one when there is none.
display=()
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null 2>&1 || { say "xvfb-run not found (package xvfb)"; exit 1; }
    display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
(cd "$BUILD" && QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR='C:\windows\Fonts' "${display[@]}" ctest --output-on-failure -j 2 "$@") || status=$?
[ $status -eq 0 ] || say "Windows suites FAILED under Wine (see the output above; rerun one with: windows/test.sh -R <suite>)"

setup="$(ls "$BUILD"/kasjer-*-win64.exe 2>/dev/null | head -n1)"
if [ -n "$setup" ]; then
    "$ROOT/windows/installer-check.sh" "$setup" || { say "installer check FAILED"; status=1; }
else
    say "no installer in $BUILD"
    status=1
fi
exit $status
