#!/usr/bin/env bash
# Installs the per-user installer under Wine without administrator rights, checks what it wrote (programs,
# Start-menu entries, the uninstall entry), starts the installed kasjer-cli, then uninstalls and checks that
# the programs are gone and the data folder is kept.
#   windows/installer-check.sh SETUP.exe
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SETUP="$1"
RUN="$ROOT/windows/wine-run.sh"
export KASJER_WINEPREFIX="${KASJER_WINEPREFIX:-$ROOT/build-windows/wine}"
fail() { printf 'installer check: FAILED: %s\n' "$*" >&2; exit 1; }

"$RUN" cmd /c exit 0 >/dev/null # the prefix exists from here on
user="$("$RUN" cmd /c 'echo %USERNAME%' | tr -d '\r')"
profile="$KASJER_WINEPREFIX/drive_c/users/$user"
local_app="$profile/AppData/Local"
programs="$local_app/Programs/Norvex kasjer"
menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Norvex kasjer"
rm -rf "$programs" "$menu"

# A count made before, in the data folder: it must outlive the removal of the program.
mkdir -p "$local_app/kasjer"
printf 'stand-in' >"$local_app/kasjer/data.dbs"

"$RUN" "$SETUP" /S || fail "the installer ended with $?"
for file in kasjer.exe kasjer-cli.exe uninstall.exe platforms/qwindows.dll sqldrivers/qsqlite.dll \
            tls/qschannelbackend.dll; do
    [ -f "$programs/$file" ] || fail "not installed: $file"
done
[ -f "$menu/Norvex kasjer.lnk" ] || fail "no Start-menu entry"
[ -f "$menu/Odinstaluj Norvex kasjer.lnk" ] || fail "no uninstall entry in the Start menu"
"$RUN" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvexKasjer' /v UninstallString \
    | grep -q 'uninstall.exe' || fail "no entry under Apps and Features"
# The installed bundle runs: kasjer-cli finds its DLLs and plugins in its own folder.
{ "$RUN" "C:\\users\\$user\\AppData\\Local\\Programs\\Norvex kasjer\\kasjer-cli.exe" 2>&1 || true; } \
    | grep -q 'kasjer-cli' || fail "the installed kasjer-cli does not start"

# The uninstaller copies itself away and goes on from there after this call has returned; the Wine server may
# be a persistent one (windows/test.sh), so the removal is watched for instead of the server's end.
"$RUN" "$programs/uninstall.exe" /S || fail "the uninstaller ended with $?"
for _ in $(seq 1 300); do
    [ -e "$programs/kasjer.exe" ] || [ -e "$menu" ] || [ -e "$programs/uninstall.exe" ] || break
    sleep 0.2
done
[ ! -e "$programs/kasjer.exe" ] || fail "kasjer.exe left after uninstalling"
[ ! -e "$programs/platforms" ] || fail "plugins left after uninstalling"
[ ! -e "$menu" ] || fail "Start-menu folder left after uninstalling"
[ "$(cat "$local_app/kasjer/data.dbs")" = stand-in ] || fail "the data folder was touched"
echo "installer check: ok (installed per user, Start menu, uninstalled, data folder kept)"
