#!/usr/bin/env bash
# A release made in the two steps of scripts/ship with test keys, a test code-signing certificate of
# the test's own authority and a time-stamp authority on the loopback address: the build, which
# reads no key, then the signing from the build's folder, which first builds the launcher again
# elsewhere, without the compiler cache, and compares it (--check-rebuild). Then checked: the
# signing step's refusals, the signed launcher verifies, is the one inside the archive, is stripped
# with its debug information beside it; the release verifies with the release tool. Last, the same
# build is signed again with the code-signing key in a software PKCS#11 token, and no private key
# lies in the signing's folders meanwhile.
#   tests/shipping/ship_test.sh [--no-reproducible] [CLIENT.exe]
# --no-reproducible signs without building the launcher again. The client is the Windows build's
# stand-in (build/windows/bin/tembry-gui.exe) when there is one, else a placeholder file. Material,
# build and releases are kept under build/ship-test. TEMBRY_RELEASE_TOOL may name a tembry-release
# built before (scripts/test passes the dev build's), so that scripts/ship does not build its own.
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
reproducible=true
if [ "${1:-}" = "--no-reproducible" ]; then
    reproducible=false
    shift
fi
client_exe=${1:-build/windows/bin/tembry-gui.exe}

test_dir="$here/build/ship-test"
rm -rf "$test_dir"
mkdir -p "$test_dir/material" "$test_dir/client"
cd "$test_dir/material"
quiet() { "$@" >/dev/null 2>&1; }
fail() { echo "ship_test: FAIL $*" >&2; exit 1; }

# Release keys: Ed25519, the public key is the last 32 bytes of its DER form.
public_hex() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n'; }
quiet openssl genpkey -algorithm ED25519 -out release-online.pem
# The online key of the launchers' previous generation, which shared the backup key with this one.
quiet openssl genpkey -algorithm ED25519 -out release-previous-online.pem

# A code-signing authority with a signer, and a time-stamp authority under it.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/CN=Tembry ship test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
for name in signer tsa; do
    usage=codeSigning
    [ $name = tsa ] && usage=critical,timeStamping
    quiet openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj "/CN=$name"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
        $usage >$name.ext
    quiet openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem \
        -days 30 -extfile $name.ext
done
cat signer.pem ca.pem >chain.pem
mkdir tsa
cp tsa.pem tsa.key tsa/
cp ca.pem tsa/chain.pem
python3 "$here/tests/shipping/timestamp_server.py" --folder tsa --ready-file tsa.ready &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -f tsa.ready ] && break
    sleep 0.1
done
tsa_url=$(cat tsa.ready)

# Two tokens of one software PKCS#11 module: the code-signing key (RSA) in one, the "backup" release
# key (Ed25519, made inside it and never readable) in the other; the PKCS#11 engine of OpenSSL
# cannot use a token that holds an Ed25519 key beside the RSA one.
# shellcheck source=tests/shipping/signing_token.sh
source "$here/tests/shipping/signing_token.sh"
make_signing_token "$test_dir/material/token" "$test_dir/material/ca" ||
    fail "could not make the signing token"
printf '%s\n' 40962 >release-token.pin
softhsm2-util --init-token --free --label tembry-release \
    --so-pin 81924096 --pin 40962 >/dev/null || fail "could not make the release key's token"
TEST_PIN=40962 pkcs11-tool --module "$signing_token_module" --token-label tembry-release --login \
    --pin env:TEST_PIN --keypairgen --key-type EC:edwards25519 --id 02 --label backup \
    >/dev/null 2>&1 || fail "the release key's token made no Ed25519 key"
release_token_public=$("$here/scripts/lib/token-sign" public-key "$signing_token_module" tembry-release:02)
[ ${#release_token_public} -eq 64 ] || fail "no public key from the release key's token"
cat >settings <<TEXT
# Test settings: no real service, keys made for this test only.
TEMBRY_PRODUCTION_BASE_URL=https://tembry.example
TEMBRY_PRODUCTION_DISCORD_CLIENT_ID=1234567890123456789
TEMBRY_STAGING_BASE_URL=https://staging.tembry.example
TEMBRY_STAGING_DISCORD_CLIENT_ID=1234567890123456780
TEMBRY_DISCORD_ORIGIN=https://discord.com
TEMBRY_RELEASE_KEY_ONLINE=$(public_hex release-online.pem)
TEMBRY_RELEASE_KEY_BACKUP=$release_token_public
TEMBRY_CRASH_REPORT_HOST=crash.tembry.example
TEMBRY_CRASH_REPORT_PROJECT_ID=17
TEMBRY_CRASH_REPORT_PUBLIC_KEY=0123456789abcdef0123456789abcdef
TEMBRY_EXTRA_CA_FILE=
TEXT

if [ -f "$here/$client_exe" ] || [ -f "$client_exe" ]; then
    cp "$(cd "$here" && realpath "$client_exe")" "$test_dir/client/tembry-gui.exe"
else
    echo "a placeholder for the client" >"$test_dir/client/tembry-gui.exe"
fi
echo "client data" >"$test_dir/client/client-data.txt"
# A name that is not ASCII, recorded in a pax record of the archive.
echo "données" >"$test_dir/client/données-測試.txt"
printf '[{"version": "2026.12.15.120000", "added": ["the ship test"], "changed": [], "fixed": []}]\n' >notes.json

cd "$here"
built="$test_dir/built"
out="$test_dir/release"
# The build step reads no key; it refuses a setting the build does not know before building.
{ cat "$test_dir/material/settings"; echo "TEMBRY_EXTRA_CA=x"; } >"$test_dir/material/unknown"
refusal=$(scripts/ship build --settings "$test_dir/material/unknown" --version 2026.12.15.120000 \
    --out "$test_dir/refused" --allow-dirty 2>&1 || true)
grep -q "unknown setting TEMBRY_EXTRA_CA" <<<"$refusal" || fail "an unknown setting was not refused"
scripts/ship build --settings "$test_dir/material/settings" --version 2026.12.15.120000 \
    --out "$built" --allow-dirty ${TEMBRY_RELEASE_TOOL:+--release-tool "$TEMBRY_RELEASE_TOOL"} \
    >"$test_dir/build.log" 2>&1 || { tail -n 40 "$test_dir/build.log"; fail "scripts/ship build"; }
grep -qx "commit=$(git rev-parse HEAD)" "$built/BUILT.txt" || fail "BUILT.txt does not name the commit"

# The notices and bills of materials of the launcher and the release tool: the SBOMs read by the
# CycloneDX library's own validator, the notices covering every library the launcher links
# (checked against the linker's map: one dropped, or one too many, fails).
for f in THIRD-PARTY-NOTICES.txt tembry.exe.cdx.json tembry-release.THIRD-PARTY-NOTICES.txt \
         tembry-release.cdx.json; do
    [ -s "$built/$f" ] || fail "scripts/ship build wrote no $f"
done
tests/shipping/sbom-validator/validate "$built/tembry.exe.cdx.json" "$built/tembry-release.cdx.json" ||
    fail "a bill of materials is not valid CycloneDX"
for component in curl libsodium libarchive libisal glfw3 imgui freetype libz-mingw-w64 \
                 mingw-w64 nlohmann-json3 fonts-inter fonts-materialdesignicons-webfont \
                 @fontsource-variable/jetbrains-mono; do
    grep -q "^Component: $component " "$built/THIRD-PARTY-NOTICES.txt" ||
        fail "the launcher's notices lack $component"
done
grep -q '^Component: libsodium 1\.0\.18' "$built/THIRD-PARTY-NOTICES.txt" ||
    fail "the notices do not give libsodium's Debian version"
python3 - "$built/tembry.exe.cdx.json" <<'PY' || fail "the launcher's bill of materials lacks what it links"
import json, sys
bom = json.load(open(sys.argv[1]))
names = {c["name"]: c for c in bom["components"]}
assert bom["metadata"]["component"]["name"] == "tembry.exe", bom["metadata"]
assert names["curl"]["purl"].startswith("pkg:deb/debian/curl@"), names["curl"]
assert names["curl"]["licenses"] == [{"license": {"name": "curl"}}], names["curl"]
assert "tembry_release" in names, sorted(names)
PY
check_notices() { scripts/notices check --build build/windows-release --program tembry.exe --notices "$1" 2>&1; }
check_notices "$built/THIRD-PARTY-NOTICES.txt" >/dev/null || fail "the notices do not match the link"
# One library's notice dropped: its heading (between two rules) and the text after it.
python3 "$here/tests/shipping/drop_notice.py" curl "$built/THIRD-PARTY-NOTICES.txt" "$test_dir/notices-without-curl.txt"
! grep -q '^Component: curl ' "$test_dir/notices-without-curl.txt" || fail "the scratch copy still names curl"
refusal=$(check_notices "$test_dir/notices-without-curl.txt" || true)
grep -q "links curl .*which .* has no notice for" <<<"$refusal" ||
    fail "notices without curl were not refused: $refusal"
{ cat "$built/THIRD-PARTY-NOTICES.txt"; echo "Component: openssl 3.0.0-1"; } >"$test_dir/notices-extra.txt"
refusal=$(check_notices "$test_dir/notices-extra.txt" || true)
grep -q "holds a notice for openssl 3.0.0-1, which tembry.exe does not link" <<<"$refusal" ||
    fail "a notice for what is not linked was not refused: $refusal"

# The signing step refuses, before it signs anything: a client folder that brings its own
# launcher, settings other than those of the build (the launcher would carry other keys), and a
# build whose program was changed after it was built.
sign_with() {  # settings file, client folder, build folder
    scripts/ship sign --built "$3" --settings "$1" --sequence 3 --client "$2" \
        --notes "$test_dir/material/notes.json" --release-key "$test_dir/material/release-online.pem" \
        --certs "$test_dir/material/chain.pem" --key "$test_dir/material/signer.key" \
        --out "$test_dir/refused" --allow-dirty 2>&1
}
mkdir "$test_dir/own-launcher"
cp "$test_dir/client/tembry-gui.exe" "$test_dir/own-launcher/"
touch "$test_dir/own-launcher/tembry.exe"
refusal=$(sign_with "$test_dir/material/settings" "$test_dir/own-launcher" "$built" || true)
grep -q "holds a tembry.exe" <<<"$refusal" ||
    fail "a client folder with its own tembry.exe was not refused"
sed 's/^TEMBRY_CRASH_REPORT_HOST=.*/TEMBRY_CRASH_REPORT_HOST=other.tembry.example/' \
    "$test_dir/material/settings" >"$test_dir/material/other-settings"
refusal=$(sign_with "$test_dir/material/other-settings" "$test_dir/client" "$built" || true)
grep -q "was built with other settings" <<<"$refusal" ||
    fail "settings other than the build's were not refused"
cp -a "$built" "$test_dir/changed"
printf x >>"$test_dir/changed/symbols/tembry.exe"
refusal=$(sign_with "$test_dir/material/settings" "$test_dir/client" "$test_dir/changed" || true)
grep -q "are not the ones it was built with" <<<"$refusal" || fail "a changed build was not refused"
rm -rf "$test_dir/changed"
[ ! -e "$test_dir/refused" ] || [ -z "$(ls -A "$test_dir/refused")" ] ||
    fail "a refused signing left files in its folder"

# Signed from key files, with a time stamp; the launcher is first built again elsewhere, without the
# compiler cache, and compared with the build's.
check_rebuild=()
! $reproducible || check_rebuild=(--check-rebuild)
scripts/ship sign --built "$built" --settings "$test_dir/material/settings" --sequence 3 \
    --client "$test_dir/client" --notes "$test_dir/material/notes.json" \
    --release-key "$test_dir/material/release-online.pem" \
    --certs "$test_dir/material/chain.pem" --key "$test_dir/material/signer.key" \
    --signing-ca "$test_dir/material/ca.pem" --timestamp "$tsa_url" "${check_rebuild[@]}" \
    --out "$out" --allow-dirty >"$test_dir/sign.log" 2>&1 ||
    { tail -n 40 "$test_dir/sign.log"; fail "scripts/ship sign"; }

# What scripts/ship left, and that it is what it claims.
for f in tembry-developer-2026.12.15.120000.tar.gz index.json tembry.exe symbols/tembry.exe \
         symbols/tembry.exe.debug UPLOAD.txt; do
    [ -s "$out/$f" ] || fail "no $f in the release"
done
osslsigncode verify -CAfile "$test_dir/material/ca.pem" -TSA-CAfile "$test_dir/material/ca.pem" \
    -in "$out/tembry.exe" >"$test_dir/verify.log" 2>&1 || fail "the signed launcher does not verify"
grep -q 'Timestamp Server Signature verification: ok' "$test_dir/verify.log" || fail "no time stamp"
mkdir "$test_dir/unpacked"
# GNU tar and bsdtar read the release without a word on standard error (no record they do not know).
for lister in tar bsdtar; do
    LC_ALL=C.UTF-8 "$lister" -tzf "$out/tembry-developer-2026.12.15.120000.tar.gz" >"$test_dir/$lister.list" \
        2>"$test_dir/$lister.err" || fail "$lister could not list the release"
    [ ! -s "$test_dir/$lister.err" ] || fail "$lister warned listing the release: $(head -n 3 "$test_dir/$lister.err")"
    grep -qx "tembry-developer/versions/2026.12.15.120000/données-測試.txt" "$test_dir/$lister.list" ||
        fail "$lister does not read the UTF-8 name of the release: $(cat "$test_dir/$lister.list")"
done
tar -xzf "$out/tembry-developer-2026.12.15.120000.tar.gz" -C "$test_dir/unpacked"
in_archive="$test_dir/unpacked/tembry-developer/versions/2026.12.15.120000"
cmp -s "$in_archive/tembry.exe" "$out/tembry.exe" || fail "the archive's tembry.exe is not the signed one"
cmp -s "$in_archive/client-data.txt" "$test_dir/client/client-data.txt" || fail "the client's files are not packed"
# The notices go with every installation, and beside the launcher for the website.
cmp -s "$in_archive/THIRD-PARTY-NOTICES.txt" "$built/THIRD-PARTY-NOTICES.txt" ||
    fail "the release holds no THIRD-PARTY-NOTICES.txt of the launcher"
cmp -s "$out/THIRD-PARTY-NOTICES.txt" "$built/THIRD-PARTY-NOTICES.txt" ||
    fail "the notices are not beside the signed launcher"
sections=$(x86_64-w64-mingw32-objdump -h "$out/symbols/tembry.exe")
grep -q '\.gnu_debuglink' <<<"$sections" || fail "the launcher has no debug link"
! grep -q '\.debug_info' <<<"$sections" || fail "the launcher still carries its debug information"
grep -q '\.debug_info' <<<"$(x86_64-w64-mingw32-objdump -h "$out/symbols/tembry.exe.debug")" ||
    fail "tembry.exe.debug has no debug information"
grep -q "v1/files/$(sha256sum "$out/tembry-developer-2026.12.15.120000.tar.gz" | cut -c1-64)" "$out/UPLOAD.txt" ||
    fail "UPLOAD.txt does not name the archive's address"
grep -q "tembry-release check-live --service .* --token-file TOKEN-FILE --launcher-keys [0-9a-f]\{64\},[0-9a-f]\{64\}" "$out/UPLOAD.txt" ||
    fail "UPLOAD.txt does not give the check-live command for the launcher generations"
# The signed release launcher starts under Wine (in the Windows suite's prefix, when it is there):
# its entry point stops at once without LOCALAPPDATA, which cmd.exe removes (Wine sets it for
# every program it starts from Linux).
if command -v wine >/dev/null && [ -d "$here/build/windows/wine-prefix" ]; then
    status=0
    (cd "$out" && WINEPREFIX="$here/build/windows/wine-prefix" WINEDEBUG=-all \
        wine cmd /c "set LOCALAPPDATA=&& tembry.exe" </dev/null >"$test_dir/wine.out" \
        2>"$test_dir/wine.err") || status=$?
    WINEPREFIX="$here/build/windows/wine-prefix" wineserver -k 2>/dev/null || true
    [ $status -eq 1 ] && grep -q 'LOCALAPPDATA is unset' "$test_dir/wine.err" ||
        fail "the signed release launcher did not start under Wine (exit $status: $(cat "$test_dir/wine.err"))"
fi
# Publishing works from either system: the release tool of the Windows build, under Wine, packs the
# same files with the same version and key into the same bytes as the Linux one.
windows_tool="$here/build/windows/bin/tembry-release.exe"
if command -v wine >/dev/null && [ -x "$windows_tool" ] && [ -d "$here/build/windows/wine-prefix" ]; then
    mkdir -p "$test_dir/both/files"
    cp -a "$test_dir/client/." "$test_dir/both/files/"
    cp "$out/tembry.exe" "$test_dir/both/files/tembry.exe"
    "$built/tembry-release" pack --folder "$test_dir/both/files" --version 2026.12.15.120000 \
        --key "$test_dir/material/release-online.pem" --out "$test_dir/both/linux.tar.gz" >/dev/null
    WINEPREFIX="$here/build/windows/wine-prefix" WINEDEBUG=-all wine "$windows_tool" pack \
        --folder "Z:$test_dir/both/files" --version 2026.12.15.120000 \
        --key "Z:$test_dir/material/release-online.pem" --out "Z:$test_dir/both/windows.tar.gz" \
        </dev/null >"$test_dir/both/wine.log" 2>&1 || { cat "$test_dir/both/wine.log"; fail "tembry-release.exe pack"; }
    WINEPREFIX="$here/build/windows/wine-prefix" wineserver -k 2>/dev/null || true
    cmp -s "$test_dir/both/linux.tar.gz" "$test_dir/both/windows.tar.gz" ||
        fail "the Windows release tool packed other bytes than the Linux one"
fi
echo "ship_test: scripts/ship made a signed, verified release of $(stat -c %s "$out/symbols/tembry.exe") bytes" >&2


# The same build signed again entirely from tokens: the code-signing key and the "backup" release
# key each in its own token, the release following the one signed above (--after), the client's
# program signed too and required to be (--require-signed). The launcher verifies with the token's
# certificate, the release with the settings' keys and settings, signed by "backup"; no private key
# lay in the signing step's folders (its own and those of TMPDIR) while the program was signed.
mkdir -p "$test_dir/signed-client"
cp "$test_dir/client/client-data.txt" "$test_dir/signed-client/"
scripts/sign-windows --in "$test_dir/client/tembry-gui.exe" --out "$test_dir/signed-client/tembry-gui.exe" \
    --certs "$test_dir/material/chain.pem" --key "$test_dir/material/signer.key" \
    --ca-file "$test_dir/material/ca.pem" >"$test_dir/sign-client.log" 2>&1 ||
    { tail -n 20 "$test_dir/sign-client.log"; fail "the client was not signed"; }
token_out="$test_dir/release-token"
mkdir -p "$test_dir/tmp"
watch_signing_folders "$test_dir/bin" "$test_dir/watched.txt" "$token_out" "$test_dir/tmp"
PATH="$test_dir/bin:$PATH" TMPDIR="$test_dir/tmp" scripts/ship sign --built "$built" \
    --settings "$test_dir/material/settings" --after "$out/index.json" \
    --client "$test_dir/signed-client" --notes "$test_dir/material/notes.json" \
    --release-token-module "$signing_token_module" --release-token-id tembry-release:02 \
    --release-pin-file "$test_dir/material/release-token.pin" --key-id backup --require-signed \
    --launcher-keys "$(public_hex "$test_dir/material/release-previous-online.pem"),$release_token_public" \
    --certs "$test_dir/material/token/chain.pem" --pkcs11-module "$signing_token_module" \
    --key "$signing_token_key" --pin-file "$test_dir/material/token/pin" \
    --signing-ca "$test_dir/material/ca.pem" --out "$token_out" --allow-dirty \
    >"$test_dir/sign-token.log" 2>&1 || { tail -n 40 "$test_dir/sign-token.log"; fail "scripts/ship sign through a token"; }
osslsigncode verify -CAfile "$test_dir/material/ca.pem" -in "$token_out/tembry.exe" \
    >"$test_dir/verify-token.log" 2>&1 || fail "the launcher signed through the token does not verify"
grep -q 'Subject: /CN=token signer' "$test_dir/verify-token.log" ||
    fail "the launcher is not signed with the token's certificate"
# Signed with the backup key, the release is taken by the previous generation too, which the
# check-live command of UPLOAD.txt names beside the settings' own.
grep -q "every one of the 2 launcher generations given takes it" "$test_dir/sign-token.log" ||
    fail "the release was not checked for the previous launcher generation"
[ "$(grep -o -- '--launcher-keys' "$token_out/UPLOAD.txt" | wc -l)" -eq 2 ] ||
    fail "UPLOAD.txt's check-live does not name both launcher generations"
grep -q '^signing:' "$test_dir/watched.txt" || fail "the token's signing was not watched"
! grep '^private key:' "$test_dir/watched.txt" || fail "a private key lay in the signing's folders"
! grep -rl -e '-----BEGIN [A-Z ]*PRIVATE KEY-----' "$token_out" "$test_dir/tmp" ||
    fail "the signing left a private key behind"
verified=$("$built/tembry-release" verify --index "$token_out/index.json" \
    --archive "$token_out/tembry-developer-2026.12.15.120000.tar.gz" \
    --online "$(public_hex "$test_dir/material/release-online.pem")" --backup "$release_token_public" \
    --settings "$test_dir/material/settings" --require-signed \
    --signing-ca "$test_dir/material/ca.pem" --timestamp-ca "$test_dir/material/ca.pem" 2>&1) ||
    fail "the release signed from the tokens does not verify: $verified"
grep -q 'sequence 4, .*signed by backup' <<<"$verified" || fail "not the next sequence, by backup: $verified"

# An unsigned program in the client's folder is named and refused under --require-signed.
refusal=$(scripts/ship sign --built "$built" --settings "$test_dir/material/settings" --sequence 5 \
    --client "$test_dir/client" --notes "$test_dir/material/notes.json" \
    --release-key "$test_dir/material/release-online.pem" --certs "$test_dir/material/chain.pem" \
    --key "$test_dir/material/signer.key" --signing-ca "$test_dir/material/ca.pem" \
    --require-signed --out "$test_dir/unsigned-client" --allow-dirty 2>&1 || true)
grep -q 'release file tembry-gui.exe carries no valid Authenticode signature' <<<"$refusal" ||
    fail "an unsigned client was not refused: $(tail -n 5 <<<"$refusal")"
echo "ship_test: scripts/ship signed the same build entirely through PKCS#11 tokens" >&2
