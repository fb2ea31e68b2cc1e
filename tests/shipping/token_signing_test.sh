#!/usr/bin/env bash
# Authenticode signing through a PKCS#11 token (scripts/sign-windows --pkcs11-module), with a
# software token of the test's own (SoftHSM2) whose RSA key was made inside it and can never be
# read out, certified by the test's own authority:
#   - a small Windows program signed through the token verifies against that authority, with the
#     token's certificate, and no private key lay in the signing's folders while it signed;
#   - a wrong PIN, a PIN inside the key's URI and a key that is not in the token are refused, and
#     leave no signed file.
#   token_signing_test.sh [SCRATCH-FOLDER]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sign="$here/../../scripts/sign-windows"
scratch=${1:-$here/../../build/token-signing-test}
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1
# shellcheck source=tests/shipping/signing_token.sh
source "$here/signing_token.sh"

failures=0
check() {  # name, then the command that must succeed
    local name=$1
    shift
    if "$@" >"check.log" 2>&1; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        tail -n 20 check.log
        failures=$((failures + 1))
    fi
}
refused() {  # name, the text its refusal must give, the file it must not write, then the command
    local name=$1 expected=$2 output=$3
    shift 3
    if "$@" >"check.log" 2>&1; then
        echo "FAIL $name: accepted"
        failures=$((failures + 1))
    elif ! grep -qF -- "$expected" check.log; then
        echo "FAIL $name: refused without \"$expected\""
        tail -n 20 check.log
        failures=$((failures + 1))
    elif [ -e "$output" ]; then
        echo "FAIL $name: refused, but wrote $output"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

if ! openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
        -subj "/CN=Tembry token test CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1 ||
        ! make_signing_token token ca; then
    echo "FAIL making the token and its certificate"
    exit 1
fi
printf 'int main(void) { return 0; }\n' >program.c
x86_64-w64-mingw32-gcc -O2 -s program.c -o program.exe || { echo "FAIL compiling the program"; exit 1; }

# Everything the signing writes goes under work/ (sign-windows works in a folder of TMPDIR).
mkdir -p work/tmp
watch_signing_folders bin watched.txt "$scratch/work"
token=(--certs token/chain.pem --pkcs11-module "$signing_token_module" --ca-file ca.pem)

PATH="$scratch/bin:$PATH" TMPDIR="$scratch/work/tmp" check "signs through the token" \
    "$sign" --in program.exe --out work/signed.exe "${token[@]}" --key "$signing_token_key" \
    --pin-file token/pin
verifies() {
    osslsigncode verify -CAfile ca.pem -in work/signed.exe >verify.log 2>&1 &&
        grep -q 'Subject: /CN=token signer' verify.log &&
        grep -q 'Message digest algorithm *: SHA256' verify.log
}
check "  ... with the token's certificate, verified against the authority" verifies
check "  ... and no private key in the signing's folders meanwhile" \
    bash -c 'grep -q "^signing:" watched.txt && ! grep "^private key" watched.txt'

printf '%s\n' 99999 >wrong-pin
refused "a wrong PIN" "could not sign program.exe through the token" work/wrong-pin.exe \
    "$sign" --in program.exe --out work/wrong-pin.exe "${token[@]}" --key "$signing_token_key" \
    --pin-file wrong-pin
refused "a PIN in the key's URI" "the PIN goes into --pin-file" work/uri-pin.exe \
    "$sign" --in program.exe --out work/uri-pin.exe "${token[@]}" \
    --key "$signing_token_key;pin-value=0000" --pin-file token/pin
refused "a key the token does not hold" "through the token" work/no-key.exe \
    "$sign" --in program.exe --out work/no-key.exe "${token[@]}" \
    --key 'pkcs11:token=tembry-code-signing;id=%07;type=private' --pin-file token/pin

cd /
[ $failures -eq 0 ] && rm -rf "$scratch"
[ $failures -eq 0 ]
