#!/usr/bin/env bash
# Runs one Windows program under Debian's Wine 8 in a private prefix (CTest's emulator for the Windows build).
#   windows/wine-run.sh PROGRAM [ARGS...]
# Wine keeps QT_* variables from a Windows program unless they are given as WINEQT_*; Qt Test's messages
# go to the debugger channel under Wine unless standard error is forced.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINE="${KASJER_WINE:-/usr/lib/wine/wine64}"
export WINEPREFIX="${KASJER_WINEPREFIX:-$ROOT/build-windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to install Wine's .NET and HTML engines into a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

[ -x "$WINE" ] || { echo "wine-run: $WINE not found (package wine64)" >&2; exit 1; }

while IFS='=' read -r name _; do
    case "$name" in QT_*) export "WINE$name=${!name}" ;; esac
done < <(env)
export WINEQT_FORCE_STDERR_LOGGING=1

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i >/dev/null 2>&1
fi
# Now and then, with many programs starting on one busy server, Wine gives up on a program before it has run
# a line of it: an exit code, nothing printed, a few milliseconds. No Windows program here starts in under a
# tenth of a second, so such an end is a failed start, said and tried once more; anything slower is the
# program's own result. (Not exec'd for that reason: test.sh's final server stop ends whatever is left.)
start=${EPOCHREALTIME/./}
status=0
"$WINE" "$@" || status=$?
if [ $status -ne 0 ] && (( ${EPOCHREALTIME/./} - start < 100000 )); then
    echo "wine-run: $1 ended with exit code $status before it started; starting it again" >&2
    status=0
    "$WINE" "$@" || status=$?
fi
exit $status
