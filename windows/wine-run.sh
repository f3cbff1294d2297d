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
exec "$WINE" "$@"
