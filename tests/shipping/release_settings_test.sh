#!/usr/bin/env bash
# The release profile refuses to configure with a setting that a shipped launcher must not have:
# each row configures the project afresh with one fault and expects its message.
#   release_settings_test.sh SOURCE-FOLDER SCRATCH-FOLDER
set -uo pipefail
source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"

good=(
    -DTEMBRY_PRODUCTION_BASE_URL=https://tembry.example
    -DTEMBRY_PRODUCTION_DISCORD_CLIENT_ID=1234567890123456789
    -DTEMBRY_STAGING_BASE_URL=https://staging.tembry.example
    -DTEMBRY_STAGING_DISCORD_CLIENT_ID=1234567890123456780
    -DTEMBRY_DISCORD_ORIGIN=https://discord.com
    -DTEMBRY_RELEASE_KEY_ONLINE=$(printf '1%.0s' {1..64})
    -DTEMBRY_RELEASE_KEY_BACKUP=$(printf '2%.0s' {1..64})
    -DTEMBRY_CRASH_REPORT_HOST=crash.tembry.example
    -DTEMBRY_CRASH_REPORT_PROJECT_ID=17
    -DTEMBRY_CRASH_REPORT_PUBLIC_KEY=$(printf 'a%.0s' {1..32})
    -DTEMBRY_EXTRA_CA_FILE=
)
touch "$scratch/ca.pem"

# name | the setting changed (NAME=VALUE, or -UNAME to leave it out) | expected message
cases=(
    "missing setting|-UTEMBRY_CRASH_REPORT_HOST|TEMBRY_CRASH_REPORT_HOST must be given explicitly"
    "extra CA file|-DTEMBRY_EXTRA_CA_FILE=$scratch/ca.pem|TEMBRY_EXTRA_CA_FILE must be empty"
    "Discord id of 18 digits|-DTEMBRY_PRODUCTION_DISCORD_CLIENT_ID=123456789012345678|a decimal number of 19 digits"
    "Discord id of 20 digits|-DTEMBRY_STAGING_DISCORD_CLIENT_ID=12345678901234567890|a decimal number of 19 digits"
    "Discord id with a letter|-DTEMBRY_STAGING_DISCORD_CLIENT_ID=123456789012345678x|a decimal number of 19 digits"
    "Discord id with a leading zero|-DTEMBRY_PRODUCTION_DISCORD_CLIENT_ID=0123456789012345678|a decimal number of 19 digits"
    "one key twice|-DTEMBRY_RELEASE_KEY_BACKUP=$(printf '1%.0s' {1..64})|must be two different keys"
    "project id not a number|-DTEMBRY_CRASH_REPORT_PROJECT_ID=abc|PROJECT_ID must be a number"
    "theme font not to be had|-DTEMBRY_NPM=$scratch/no-npm|a release needs its variable font"
)

failures=0
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r name change expected <<<"$row"
    n=$((n + 1))
    args=()
    for a in "${good[@]}"; do
        key=${a#-D}
        key=${key%%=*}
        if [ "$change" = "-U$key" ] || [ "${change%%=*}" = "-D$key" ]; then
            continue
        fi
        args+=("$a")
    done
    case "$change" in -D*) args+=("$change") ;; esac
    out=$(cmake -S "$source" -B "$scratch/$n" -G Ninja -DTEMBRY_PROFILE=release \
        -DTEMBRY_BUILD_TESTS=OFF -DTEMBRY_BUILD_BENCHMARKS=OFF "${args[@]}" 2>&1)
    status=$?
    # CMake wraps its messages: compare with the lines joined.
    joined=$(tr -s ' \n' '  ' <<<"$out")
    if [ $status -eq 0 ]; then
        echo "FAIL $name: configured"
        failures=$((failures + 1))
    elif ! grep -qF -- "$expected" <<<"$joined"; then
        echo "FAIL $name: refused without \"$expected\":"
        tail -n 15 <<<"$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done
rm -rf "$scratch"
[ $failures -eq 0 ]
