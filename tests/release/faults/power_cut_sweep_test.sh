#!/usr/bin/env bash
# The sweep's summary of a run in which one case passed, one failed and one ended the test program:
# every message of the failing cases is shown, and the count adds up the cuts of all three.
#   power_cut_sweep_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
mkdir -p "$work"
cat >"$work/output" <<'OUTPUT'
[==========] Running 3 tests from 1 test suite.
[ RUN      ] Renames/PowerCut.FirstInstall/DurableThroughEither
first-install (either-folder renames): 30 cuts tried at 28 cut points (28 operations in a whole run: cmwf)
[       OK ] Renames/PowerCut.FirstInstall/DurableThroughEither (900 ms)
[ RUN      ] Renames/PowerCut.Update/DurableThroughBoth
power_cut_test.cpp:300: Failure
Value of: checked
  Actual: false
Expected: true
current names an incomplete release: read release manifest: not found
Google Test trace:
power_cut_test.cpp:250: cut after operation 6 of 40 (F next), seed 47514
update (both-folder renames): 7 cuts tried at 40 cut points, the last of them failing (40 operations in a whole run: cwfr)
[  FAILED  ] Renames/PowerCut.Update/DurableThroughBoth, where GetParam() = 4-byte object <01-00 00-00> (700 ms)
[ RUN      ] Renames/PowerCut.Cleanup/DurableThroughBoth
power_cut_test.cpp:280: Failure
what a finished run made or removed was not durable
OUTPUT

if out=$(bash "$source_dir/scripts/power-cut-sweep" --report "$work/output" 2); then
    echo "a run with failures was reported as passing"
    exit 1
fi
printf '%s\n' "$out"
expect() {
    if ! grep -qxF -- "$1" <<<"$out"; then
        echo "missing from the summary: $1"
        exit 1
    fi
}
expect 'current names an incomplete release: read release manifest: not found'
expect 'power_cut_test.cpp:250: cut after operation 6 of 40 (F next), seed 47514'
expect 'what a finished run made or removed was not durable'
expect '(the test program ended in this case)'
expect 'power-cut-sweep: 37 cuts at 68 cut points, 2 seeds each; 2 failing case(s)'
if grep -q 'Renames/PowerCut.FirstInstall' <<<"$out"; then
    echo "a passing case's output was shown"
    exit 1
fi
echo "the summary shows the failures and the true count"
