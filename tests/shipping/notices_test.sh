#!/usr/bin/env bash
# The third-party notices and bills of materials of a Linux build's launcher and release tool, made
# by scripts/notices from their link maps: both bills read by the CycloneDX library's validator,
# each program's notices naming what it links and nothing it does not (the tool embeds no font),
# and the check refusing notices with a library dropped or one added that is not linked.
#   tests/shipping/notices_test.sh SOURCE-DIR BUILD-DIR SCRATCH-DIR
set -euo pipefail
here=$1 build=$2 scratch=$3
fail() { echo "notices_test: FAIL $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

for program in tembry.exe tembry-release; do
    "$here/scripts/notices" make --build "$build" --program "$program" --version 2026.12.15.120000 \
        --notices "$scratch/$program.txt" --sbom "$scratch/$program.cdx.json" ||
        fail "no notices for $program"
    "$here/scripts/notices" check --build "$build" --program "$program" \
        --notices "$scratch/$program.txt" || fail "the notices of $program do not match its link"
    for component in curl libsodium libarchive nlohmann-json3; do
        grep -q "^Component: $component " "$scratch/$program.txt" ||
            fail "the notices of $program lack $component"
    done
done
"$here/tests/shipping/sbom-validator/validate" "$scratch/tembry.exe.cdx.json" \
    "$scratch/tembry-release.cdx.json" || fail "a bill of materials is not valid CycloneDX"
for font in fonts-inter fonts-materialdesignicons-webfont; do
    grep -q "^Component: $font " "$scratch/tembry.exe.txt" || fail "the launcher's notices lack $font"
    ! grep -q "^Component: $font " "$scratch/tembry-release.txt" ||
        fail "the release tool's notices name $font, which it does not embed"
done

# A copy without libsodium's notice, and one with a notice for a library not linked.
python3 "$here/tests/shipping/drop_notice.py" libsodium "$scratch/tembry.exe.txt" "$scratch/without-libsodium.txt"
! grep -q '^Component: libsodium ' "$scratch/without-libsodium.txt" || fail "libsodium not dropped"
refusal=$("$here/scripts/notices" check --build "$build" --program tembry.exe \
    --notices "$scratch/without-libsodium.txt" 2>&1 || true)
grep -q "tembry.exe links libsodium .* which .* has no notice for" <<<"$refusal" ||
    fail "notices without libsodium were not refused: $refusal"
{ cat "$scratch/tembry.exe.txt"; echo "Component: zstd 1.5.4+dfsg2-5"; } >"$scratch/extra.txt"
refusal=$("$here/scripts/notices" check --build "$build" --program tembry.exe \
    --notices "$scratch/extra.txt" 2>&1 || true)
grep -q "holds a notice for zstd 1.5.4+dfsg2-5, which tembry.exe does not link" <<<"$refusal" ||
    fail "a notice for what is not linked was not refused: $refusal"
echo "notices_test: the notices match what the launcher and the tool link" >&2
