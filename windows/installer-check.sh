#!/usr/bin/env bash
# Checks the per-user installer under Wine, without administrator rights:
#  1. a first installation: programs, Start-menu entries, the uninstall entry, the installed kasjer-cli runs;
#     the uninstaller removes the programs and keeps the data folder;
#  2. an upgrade over an older version while that version's `kasjer-cli listen` works on the data folder: the
#     listener is asked to close and ends normally, the programs are replaced (the older version's own files
#     go), the data folder, its settings and the autostart entry stay;
#  3. an upgrade while a program that cannot be asked holds a program file: a silent run gives up with exit
#     code 3 and leaves the installed version whole; once the program has ended the upgrade goes through;
#  4. the uninstaller after the upgrade still keeps the data folder and its settings.
# The older version is this build's bundle with its version text changed (and a file of its own): what an
# upgrade must show is which programs are installed, and a second cross-build would only take time.
#   windows/installer-check.sh SETUP.exe
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SETUP="$1"
RUN="$ROOT/windows/wine-run.sh"
BUILD="$ROOT/build-windows"
export KASJER_WINEPREFIX="${KASJER_WINEPREFIX:-$BUILD/wine}"
fail() { printf 'installer check: FAILED: %s\n' "$*" >&2; exit 1; }
say() { printf 'installer check: %s\n' "$*" >&2; }

"$RUN" cmd /c exit 0 >/dev/null # the prefix exists from here on
user="$("$RUN" cmd /c 'echo %USERNAME%' | tr -d '\r')"
profile="$KASJER_WINEPREFIX/drive_c/users/$user"
local_app="$profile/AppData/Local"
programs="$local_app/Programs/Norvex kasjer"
win_programs="C:\\users\\$user\\AppData\\Local\\Programs\\Norvex kasjer"
win_data="C:\\users\\$user\\AppData\\Local\\kasjer"
menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Norvex kasjer"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvexKasjer'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

reg_value() { "$RUN" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"; }
installed_version() { "$RUN" "$win_programs\\kasjer-cli.exe" --version 2>&1 | tr -d '\r' | sed -n 's/^kasjer-cli //p'; }
# The uninstaller copies itself away and goes on from there after this call has returned; the Wine server may
# be a persistent one (windows/test.sh), so the removal is watched for instead of the server's end.
uninstall() {
    "$RUN" "$programs/uninstall.exe" /S || fail "the uninstaller ended with $?"
    for _ in $(seq 1 300); do
        [ -e "$programs/kasjer.exe" ] || [ -e "$menu" ] || [ -e "$programs/uninstall.exe" ] || break
        sleep 0.2
    done
    [ ! -e "$programs/kasjer.exe" ] || fail "kasjer.exe left after uninstalling"
    [ ! -e "$programs/platforms" ] || fail "plugins left after uninstalling"
    [ ! -e "$menu" ] || fail "Start-menu folder left after uninstalling"
}
clean_slate() {
    [ -f "$programs/uninstall.exe" ] && uninstall
    rm -rf "$programs" "$menu" "$local_app/kasjer"
    "$RUN" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
    "$RUN" reg delete "$run_key" /v NorvexRozodo /f >/dev/null 2>&1 || true
}

# --- 1. first installation and removal -------------------------------------------------------------------
clean_slate
# A count made before, in the data folder: it must outlive the removal of the program.
mkdir -p "$local_app/kasjer"
printf 'stand-in' >"$local_app/kasjer/data.dbs"

"$RUN" "$SETUP" /S || fail "the installer ended with $?"
for file in kasjer.exe kasjer-cli.exe uninstall.exe libpq.dll platforms/qwindows.dll sqldrivers/qsqlite.dll \
            sqldrivers/qsqlpsql.dll tls/qschannelbackend.dll; do
    [ -f "$programs/$file" ] || fail "not installed: $file"
done
[ -f "$menu/Norvex kasjer.lnk" ] || fail "no Start-menu entry"
[ -f "$menu/Odinstaluj Norvex kasjer.lnk" ] || fail "no uninstall entry in the Start menu"
"$RUN" reg query "$uninstall_key" /v UninstallString | grep -q 'uninstall.exe' || fail "no entry under Apps and Features"
# The installed bundle runs: kasjer-cli finds its DLLs and plugins in its own folder.
version="$(installed_version)"
[ -n "$version" ] || fail "the installed kasjer-cli does not start"
uninstall
[ "$(cat "$local_app/kasjer/data.dbs")" = stand-in ] || fail "the data folder was touched"
say "first installation ok (version $version installed per user, Start menu, uninstalled, data folder kept)"

# --- the older version --------------------------------------------------------------------------------------
# The version text is UTF-16 in the programs; the older one has the same length, one lower in its first part.
major="${version%%.*}"
[ "$major" -ge 1 ] || fail "version $version has no lower first part"
older="$((major - 1)).${version#*.}"
[ "${#older}" -eq "${#version}" ] || fail "cannot make an older version text of the same length as $version"
older_dist="$BUILD/installer-check/older"
rm -rf "$BUILD/installer-check" && mkdir -p "$older_dist"
cp -r "$BUILD/dist/." "$older_dist/"
for exe in kasjer.exe kasjer-cli.exe; do
    OLD="$version" NEW="$older" perl -0777 -pi -e \
        'BEGIN { ($o, $n) = map { join "", map { "$_\0" } split //, $_ } @ENV{qw(OLD NEW)} } s/\Q$o\E/$n/g' \
        "$older_dist/$exe"
done
printf 'a file only the older version has\n' >"$older_dist/older-only.txt"
older_setup="$BUILD/installer-check/kasjer-$older-win64.exe"
"$ROOT/windows/make-installer.sh" "$older_dist" "$older" "$older_setup"

# --- 2. upgrade while the older listener works on the data folder ------------------------------------------
clean_slate
"$RUN" "$older_setup" /S || fail "the older installer ended with $?"
[ "$(installed_version)" = "$older" ] || fail "the older version is not the one installed ($(installed_version))"
[ -f "$programs/older-only.txt" ] || fail "the older version's own file is not installed"
mkdir -p "$local_app/kasjer"
printf '[GENERAL]\r\ndevice=1\r\nport=COM9\r\ntask=1\r\n\r\n[general]\r\nenableBackgroundMode=1\r\n' \
    >"$local_app/kasjer/kasjer.ini"
autostart="\"$win_programs\\kasjer.exe\" /silent --data-dir \"$win_data\""
"$RUN" reg add "$run_key" /v NorvexRozodo /t REG_SZ /d "$autostart" /f >/dev/null || fail "cannot write the Run key"

listen_log="$BUILD/installer-check/listen.log"
"$RUN" "$win_programs\\kasjer-cli.exe" listen --data-dir "$win_data" >"$listen_log" 2>&1 &
listener=$!
for _ in $(seq 1 300); do
    grep -q 'listening:' "$listen_log" && break
    kill -0 "$listener" 2>/dev/null || fail "the older listener ended at once: $(cat "$listen_log")"
    sleep 0.2
done
[ -f "$local_app/kasjer/data.dbs" ] || fail "the older listener made no database: $(cat "$listen_log")"
ini_before="$(md5sum <"$local_app/kasjer/kasjer.ini")"

"$RUN" "$SETUP" /S || fail "the upgrade ended with $? while the listener worked (listener: $(cat "$listen_log"))"
listener_code=0
wait "$listener" || listener_code=$?
[ "$listener_code" -eq 0 ] || fail "the listener ended with $listener_code on the upgrade: $(cat "$listen_log")"
grep -q 'request to close' "$listen_log" || fail "the listener did not say why it stopped: $(cat "$listen_log")"
[ "$(installed_version)" = "$version" ] || fail "after the upgrade the installed version is $(installed_version)"
cmp -s "$programs/kasjer.exe" "$BUILD/dist/kasjer.exe" || fail "kasjer.exe was not replaced"
[ ! -e "$programs/older-only.txt" ] || fail "the older version's own file was left behind"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the uninstall entry still names the older version"
[ "$(reg_value "$run_key" NorvexRozodo)" = "$autostart" ] || fail "the autostart entry was not kept: $(reg_value "$run_key" NorvexRozodo)"
[ "$(md5sum <"$local_app/kasjer/kasjer.ini")" = "$ini_before" ] || fail "the settings file changed"
[ -s "$local_app/kasjer/data.dbs" ] || fail "the database is gone"
[ -f "$menu/Norvex kasjer.lnk" ] || fail "no Start-menu entry after the upgrade"
say "upgrade from $older to $version ok (listener asked to close, programs replaced, data, settings and autostart kept)"

# --- 3. a program that cannot be asked holds a program file ------------------------------------------------
# A listener on another data folder: the installer's request goes to the per-user folder, so this one keeps
# kasjer-cli.exe in use.
other="$BUILD/installer-check/other-data"
mkdir -p "$other"
cp "$local_app/kasjer/kasjer.ini" "$other/"
other_log="$BUILD/installer-check/other-listen.log"
"$RUN" "$win_programs\\kasjer-cli.exe" listen --data-dir "Z:$other" >"$other_log" 2>&1 &
holder=$!
for _ in $(seq 1 300); do
    grep -q 'listening:' "$other_log" && break
    kill -0 "$holder" 2>/dev/null || fail "the second listener ended at once: $(cat "$other_log")"
    sleep 0.2
done
setup_code=0
"$RUN" "$SETUP" /S || setup_code=$?
[ "$setup_code" -eq 3 ] || fail "a silent upgrade with kasjer-cli.exe in use ended with $setup_code, not 3"
[ -f "$programs/kasjer-cli.exe" ] && [ -f "$programs/kasjer.exe" ] || fail "the refused upgrade removed programs"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the refused upgrade changed the uninstall entry"
"$RUN" "$win_programs\\kasjer-cli.exe" close --data-dir "Z:$other" >/dev/null 2>&1 || fail "the second listener did not close"
wait "$holder" || true
"$RUN" "$SETUP" /S || fail "the upgrade after the program ended failed with $?"
[ "$(installed_version)" = "$version" ] || fail "after the retried upgrade the installed version is $(installed_version)"
say "a program holding a file stops a silent upgrade (exit code 3, nothing removed); the retry goes through"

# --- 4. removal after the upgrade --------------------------------------------------------------------------
uninstall
[ "$(md5sum <"$local_app/kasjer/kasjer.ini")" = "$ini_before" ] || fail "the uninstaller changed the settings"
[ -s "$local_app/kasjer/data.dbs" ] || fail "the uninstaller removed the database"
[ -z "$(reg_value "$run_key" NorvexRozodo)" ] || fail "the autostart entry outlived the program"
echo "installer check: ok (first installation, upgrade with a running listener, a held file, removal; data kept)"
