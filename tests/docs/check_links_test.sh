#!/usr/bin/env bash
# The link check catches what it is for (a missing page, a missing heading, an anchor of a heading
# seen twice), leaves code blocks and other sites alone, and passes on the project's own pages.
set -euo pipefail
root=$1 scratch=$2
checker="$root/tests/docs/check_links.py"
rm -rf "$scratch"
mkdir -p "$scratch/docs"
cat >"$scratch/README.md" <<'PAGE'
# Top

## A `code` heading: yes

Good: [a](docs/a.md#part-two), [b](#a-code-heading-yes), [c](docs/a.md#part-two-1), [site](https://example.org/#x).
```
[inside a code block](nowhere.md)
```
PAGE
printf '# A\n\n## Part two\n\n## Part two\n' >"$scratch/docs/a.md"
python3 "$checker" "$scratch" || { echo "FAIL: good links refused" >&2; exit 1; }

printf 'Bad: [m](docs/missing.md), [h](docs/a.md#part-three), [o](../outside.md).\n' >>"$scratch/README.md"
touch "$scratch/../outside.md"
if out=$(python3 "$checker" "$scratch" 2>&1); then
    echo "FAIL: broken links passed" >&2
    exit 1
fi
for expected in "docs/missing.md: no such file" "#part-three: no heading" "../outside.md: points outside"; do
    grep -qF "$expected" <<<"$out" || { echo "FAIL: no '$expected' in: $out" >&2; exit 1; }
done
rm -f "$scratch/../outside.md"

python3 "$checker" "$root"
