# shellcheck shell=bash
# A software PKCS#11 token (SoftHSM2) that holds a code-signing key, for the tests that sign through
# a token. Sourced; needs softhsm2, opensc (pkcs11-tool), libengine-pkcs11-openssl and openssl.
#
#   make_signing_token FOLDER CA
# makes a token of its own in FOLDER (SOFTHSM2_CONF is exported to point at its configuration),
# generates an RSA key inside it that can never be read out, and has the authority CA (CA.pem,
# CA.key) certify it: FOLDER/chain.pem holds the certificate (CN=token signer) and the authority's,
# FOLDER/pin the user PIN. The key's URI is $signing_token_key.
#
#   watch_signing_folders BIN REPORT FOLDER...
# puts an osslsigncode into BIN that, each time a program is signed, writes into REPORT the files
# under the FOLDERs that hold a private key (PEM), then runs the real osslsigncode: with BIN first
# on PATH, REPORT says what lay in those folders while the key was in use.

signing_token_module=/usr/lib/softhsm/libsofthsm2.so
signing_token_key='pkcs11:token=tembry-code-signing;id=%01;type=private'

make_signing_token() {
    local folder ca=$2
    folder=$(realpath "$1")
    mkdir -p "$folder/tokens"
    printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
        "$folder/tokens" >"$folder/softhsm2.conf"
    export SOFTHSM2_CONF="$folder/softhsm2.conf"
    # Throwaway PINs of a token that lives as long as the test; pkcs11-tool reads them from the
    # environment rather than its command line.
    printf '%s\n' 20481 >"$folder/pin"
    local tool=(pkcs11-tool --module "$signing_token_module")
    TEST_SO_PIN=10242048 "${tool[@]}" --init-token --label tembry-code-signing \
        --so-pin env:TEST_SO_PIN >/dev/null 2>&1 &&
    TEST_SO_PIN=10242048 TEST_PIN=20481 "${tool[@]}" --token-label tembry-code-signing --login \
        --login-type so --so-pin env:TEST_SO_PIN --init-pin --pin env:TEST_PIN >/dev/null 2>&1 &&
    TEST_PIN=20481 "${tool[@]}" --token-label tembry-code-signing --login --pin env:TEST_PIN \
        --keypairgen --key-type rsa:2048 --id 01 --label "code signing" >/dev/null 2>&1 ||
        return 1
    # The request is signed inside the token, through the same engine that osslsigncode uses.
    PKCS11_MODULE_PATH=$signing_token_module openssl req -new -engine pkcs11 -keyform engine \
        -key "$signing_token_key" -passin "file:$folder/pin" -subj "/CN=token signer" \
        -out "$folder/signer.csr" >/dev/null 2>&1 || return 1
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        >"$folder/signer.ext"
    openssl x509 -req -in "$folder/signer.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial \
        -out "$folder/signer.pem" -days 30 -extfile "$folder/signer.ext" >/dev/null 2>&1 || return 1
    cat "$folder/signer.pem" "$ca.pem" >"$folder/chain.pem"
}

watch_signing_folders() {
    local bin=$1 report real
    report=$(realpath "$2")
    shift 2
    real=$(command -v osslsigncode)
    mkdir -p "$bin"
    : >"$report"
    # shellcheck disable=SC2016  # the $ belong to the script written
    {
        echo '#!/usr/bin/env bash'
        printf 'if [ "${1:-}" = sign ]; then\n'
        printf '    echo "signing: $*" >>%q\n' "$report"
        printf '    grep -rlZ -e "-----BEGIN [A-Z ]*PRIVATE KEY-----" %s 2>/dev/null |\n' "$(printf '%q ' "$@")"
        printf '        xargs -0r -n1 echo "private key:" >>%q\n' "$report"
        printf 'fi\n'
        printf 'exec %q "$@"\n' "$real"
    } >"$bin/osslsigncode"
    chmod +x "$bin/osslsigncode"
}
