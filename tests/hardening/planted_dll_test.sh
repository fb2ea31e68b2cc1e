#!/usr/bin/env bash
# The launcher started from a downloads folder into which a web page saved DLLs: none of them may
# run. Under Wine, told to prefer native DLLs for each planted name (Windows' order for any DLL that
# is not one of its known DLLs), on a private virtual display:
#  1. the DLLs to plant: those in the launcher's import table, those it names as text (its
#     delay-loaded imports among them), those Wine loaded while the
#     launcher installed itself from the downloads folder and showed its window (observed with
#     WINEDEBUG=+loaddll), and uiautomationcore.dll, which the screen-reader bridge loads only when
#     a screen reader asks; less what a program importing only kernel32.dll and msvcrt.dll loads
#     before its first instruction (Windows takes those from its known DLLs, never from a
#     program's folder; Wine keeps no such list);
#  2. a marker DLL, whose DllMain leaves NAME.dll.marker beside itself, copied under each name
#     beside tembry.exe in the downloads folder, which is also the working folder;
#  3. the launcher started again from there: it installs itself, hands over to the installed copy,
#     which opens its window on the sign-in page (no service answers; the page stays). No marker
#     may appear.
#   tests/hardening/planted_dll_test.sh BIN   (BIN: build/windows/bin; needs DISPLAY)
set -euo pipefail
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${PLANTED_DLL_SECONDS:-40}
[ -n "${DISPLAY:-}" ] || { echo "planted-dll: needs a display" >&2; exit 2; }

# A prefix of its own, kept between runs (making one takes a minute); what the launcher installed
# into it is removed before each start.
export WINEPREFIX="$root/build/windows/planted-dll-prefix"
export WINEDEBUG=-all
base_overrides="mscoree,mshtml="
work=$(mktemp -d)
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
WINEDLLOVERRIDES=$base_overrides wine wineboot --init </dev/null >/dev/null 2>&1
user=$(cd "$WINEPREFIX/drive_c/users" && ls | grep -vx Public | head -n 1)
profile="$WINEPREFIX/drive_c/users/$user"

reset_install() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$profile/AppData/Local/Programs/tembry-developer" "$profile/AppData/Local/tembry-developer"
    WINEDLLOVERRIDES=$base_overrides wine reg delete \
        'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tembry-developer' /f >/dev/null 2>&1 ||
        true
}

# run FOLDER PROGRAM LOG OVERRIDES: PROGRAM from FOLDER (its working folder too), with Wine's DLL
# loads in LOG, for $seconds: a launcher that installed itself has handed over to the installed
# copy, which opens the window and goes on after the downloaded copy ended. Then every process of
# the prefix is ended.
run() {
    local folder=$1 program=$2 log=$3 overrides=$4 started=$SECONDS
    (cd "$folder" && WINEDEBUG=+loaddll WINEDLLOVERRIDES="$overrides" \
        timeout -k 5 "$seconds" wine "$program" >/dev/null 2>"$log") || true
    local left=$((seconds - (SECONDS - started)))
    [ "$program" = baseline.exe ] || [ "$left" -le 0 ] || sleep "$left"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
loaded_names() {  # the DLL names in a +loaddll log, lower case, one a line
    sed -n 's/.*trace:loaddll:.*Loaded L"\([^"]*\)".*/\1/p' "$1" | sed 's/.*\\//' | tr 'A-Z' 'a-z' |
        grep '\.dll$' | sort -u
}

# What any program loads before its first instruction.
mkdir -p "$work/baseline"
cp "$bin/planted-dll/baseline.exe" "$work/baseline/"
run "$work/baseline" baseline.exe "$work/baseline.log" "$base_overrides"
loaded_names "$work/baseline.log" >"$work/baseline.names"
[ -s "$work/baseline.names" ] || { echo "planted-dll: saw no load of the baseline program" >&2; exit 1; }

# The launcher's imports and loads.
downloads="$work/Downloads"
mkdir -p "$downloads"
cp "$bin/tembry.exe" "$downloads/"
reset_install
run "$downloads" tembry.exe "$work/observed.log" "$base_overrides"
{
    llvm-readobj --coff-imports "$bin/tembry.exe" | sed -n 's/^ *Name: \(.*\.dll\)$/\1/Ip'
    # Every DLL name the program holds as text, ASCII or UTF-16: its delay-loaded imports (which
    # GNU ld leaves out of the import directories) and the names its libraries load.
    { strings -a "$bin/tembry.exe" && strings -a -el "$bin/tembry.exe"; } |
        grep -x -i -E '[a-z0-9_-]+\.dll' || true
    loaded_names "$work/observed.log"
    echo uiautomationcore.dll
} | tr 'A-Z' 'a-z' | sort -u | comm -23 - "$work/baseline.names" | grep -vx tembry.exe >"$work/planted.names"
if ! grep -qx uiautomationcore.dll <(loaded_names "$work/observed.log"); then
    echo "planted-dll: uiautomationcore.dll was not loaded in this run (no screen reader asked); planted anyway" >&2
fi

# The same start with a marker under each name.
reset_install
overrides=$base_overrides
while read -r name; do
    cp "$bin/planted-dll/marker.dll" "$downloads/$name"
    overrides+=";${name%.dll}=n,b"
done <"$work/planted.names"
echo "planted-dll: $(wc -l <"$work/planted.names") DLLs planted: $(tr '\n' ' ' <"$work/planted.names")" >&2
run "$downloads" tembry.exe "$work/planted.log" "$overrides"

markers=$(cd "$downloads" && ls -- *.marker 2>/dev/null || true)
if [ -n "$markers" ]; then
    echo "planted-dll: FAILED: these planted DLLs ran inside the launcher:" >&2
    echo "$markers" | sed 's/\.marker$//; s/^/  /' >&2
    grep -i "loaddll.*Downloads" "$work/planted.log" | sed 's/^/  /' >&2 || true
    exit 1
fi
# The run must have gone as far as the observed one: the install, and the installed copy's window.
[ -f "$profile/AppData/Local/Programs/tembry-developer/tembry.exe" ] ||
    { echo "planted-dll: the launcher did not install itself" >&2; exit 1; }
echo "planted-dll: no planted DLL was loaded" >&2
