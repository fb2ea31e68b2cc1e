#!/usr/bin/env bash
# Authenticode signing of the Windows programs (scripts/sign-windows), with a code-signing
# certificate and a time-stamp authority of the test's own certificate authority:
#   - signed from PEM files (the key plain or encrypted) and from a PKCS#12 file, with an RFC 3161
#     time stamp, the signature verifies against that authority (osslsigncode verify -CAfile);
#   - a key that does not belong to the certificate, a certificate of another authority, an
#     already signed program and one changed byte are all refused;
#   - the signed launcher and client still start under Wine.
#   signing_test.sh LAUNCHER.exe CLIENT.exe SCRATCH-FOLDER
set -uo pipefail
launcher=$(realpath "$1") client=$(realpath "$2") scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
sign="$here/../../scripts/sign-windows"
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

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
refused() {  # name, the text its refusal must give, then the command that must fail
    local name=$1 expected=$2
    shift 2
    if "$@" >"check.log" 2>&1; then
        echo "FAIL $name: accepted"
        failures=$((failures + 1))
    elif ! grep -qF -- "$expected" check.log; then
        echo "FAIL $name: refused without \"$expected\""
        tail -n 20 check.log
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
quiet() { "$@" >/dev/null 2>&1; }

# --- certificates: an authority with a code signer and a time-stamp authority; another authority
# with a code signer of its own.
certificate() {  # authority name, subject, extended key usage
    local ca=$1 name=$2 usage=$3
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$name"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
        "$usage" >"$name.ext"
    quiet openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial \
        -out "$name.pem" -days 30 -extfile "$name.ext"
}
for ca in ca other-ca; do
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca.key" -out "$ca.pem" -days 30 \
        -subj "/CN=Tembry test $ca" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
done
certificate ca signer codeSigning
certificate ca tsa critical,timeStamping
certificate other-ca stranger codeSigning
cat signer.pem ca.pem >chain.pem
printf 'a test password\n' >password
quiet openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout file:password
quiet openssl pkey -in signer.key -aes-256-cbc -passout file:password -out signer-encrypted.key
[ -s signer.p12 ] && [ -s stranger.pem ] && [ -s tsa.pem ] || { echo "FAIL making the certificates"; exit 1; }

mkdir tsa
cp tsa.pem tsa.key tsa
cp ca.pem tsa/chain.pem
python3 "$here/timestamp_server.py" --folder tsa --ready-file tsa.ready &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null' EXIT
for _ in $(seq 100); do
    [ -f tsa.ready ] && break
    sleep 0.1
done
tsa_url=$(cat tsa.ready 2>/dev/null) || { echo "FAIL the time-stamp authority did not start"; exit 1; }

verifies() {  # signed file, authority
    osslsigncode verify -CAfile "$2" -TSA-CAfile "$2" -in "$1" >verify.log 2>&1 &&
        grep -q 'Message digest algorithm *: SHA256' verify.log &&
        grep -q 'Subject: /CN=signer' verify.log &&
        grep -q 'Timestamp Server Signature verification: ok' verify.log
}

cp "$launcher" tembry.exe
cp "$client" tembry-gui.exe
check "signs from PEM files with a time stamp" \
    "$sign" --in tembry.exe --out signed/tembry.exe --certs chain.pem --key signer.key \
    --ca-file ca.pem --timestamp "$tsa_url"
check "the PEM-signed launcher verifies against the authority" verifies signed/tembry.exe ca.pem
check "signs from a PKCS#12 file with a password" \
    "$sign" --in tembry-gui.exe --out signed/tembry-gui.exe --pkcs12 signer.p12 \
    --password-file password --ca-file ca.pem --timestamp "$tsa_url"
check "the PKCS#12-signed client verifies against the authority" verifies signed/tembry-gui.exe ca.pem
check "signs from an encrypted PEM key with its password" \
    "$sign" --in tembry.exe --out signed/encrypted-key.exe --certs chain.pem \
    --key signer-encrypted.key --password-file password --ca-file ca.pem --timestamp "$tsa_url"
check "  ... which verifies against the authority" verifies signed/encrypted-key.exe ca.pem
refused "an encrypted PEM key without its password" "could not sign" \
    "$sign" --in tembry.exe --out no-password.exe --certs chain.pem --key signer-encrypted.key \
    --ca-file ca.pem

refused "a key that is not the certificate's" "key values mismatch" \
    "$sign" --in tembry.exe --out wrong-key.exe --certs chain.pem --key stranger.key --ca-file ca.pem
check "  ... and leaves no file" test ! -e wrong-key.exe
refused "a certificate of another authority" "does not verify against ca.pem" \
    "$sign" --in tembry.exe --out stranger.exe --certs stranger.pem --key stranger.key --ca-file ca.pem
# Signed by the stranger and checked against its own authority, then against ours.
quiet "$sign" --in tembry.exe --out stranger.exe --certs stranger.pem --key stranger.key \
    --ca-file other-ca.pem
check "  ... which verifies only against its own authority" \
    osslsigncode verify -CAfile other-ca.pem -in stranger.exe
refused "  ... and not against ours" "Signature verification: failed" osslsigncode verify -CAfile ca.pem -in stranger.exe
refused "a program that is signed already" "is signed already" \
    "$sign" --in signed/tembry.exe --out twice.exe --certs chain.pem --key signer.key --ca-file ca.pem
refused "a time stamp from an authority that is not trusted" "carries no verified time stamp" \
    "$sign" --in tembry.exe --out bad-tsa.exe --certs chain.pem --key signer.key --ca-file ca.pem \
    --timestamp "$tsa_url" --timestamp-ca-file other-ca.pem

# One byte changed in the middle of the program, far from the signature at its end.
cp signed/tembry.exe changed.exe
size=$(stat -c %s changed.exe)
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 changed.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of=changed.exe bs=1 seek="$offset" conv=notrunc status=none
refused "one changed byte" "MISMATCH" osslsigncode verify -CAfile ca.pem -in changed.exe

# Under Wine: the signed client runs and ends with the code it is given; the signed launcher runs
# its entry point, which stops at once without LOCALAPPDATA (Wine sets that variable for every
# program it starts from Linux, so cmd.exe removes it).
export WINEDEBUG=-all
TEMBRY_STAND_IN_EXIT_CODE=7 wine signed/tembry-gui.exe </dev/null >/dev/null 2>&1
status=$?
if [ $status -eq 7 ]; then echo "ok   the signed client starts under Wine"; else
    echo "FAIL the signed client ended with $status under Wine, not 7"
    failures=$((failures + 1))
fi
(cd signed && wine cmd /c "set LOCALAPPDATA=&& tembry.exe" </dev/null >../wine.out 2>../wine.err)
status=$?
if [ $status -eq 1 ] && grep -q 'LOCALAPPDATA is unset' wine.err; then
    echo "ok   the signed launcher starts under Wine"
else
    echo "FAIL the signed launcher under Wine: exit $status, error output:"
    cat wine.err
    failures=$((failures + 1))
fi

cd /
[ $failures -eq 0 ] && rm -rf "$scratch"
[ $failures -eq 0 ]
