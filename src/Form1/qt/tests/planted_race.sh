#!/usr/bin/env bash
# The ThreadSanitizer gate has teeth: the race planted between a thread of the program's own
# and the window's thread (PlantedRace.cpp) is reported, run with the options that scripts/tsan
# gives the suite and the project's suppressions, and it is the only report. The report goes
# to a folder of this test's own: in the gate's, it would fail the gate.
# Usage: planted_race.sh PROGRAM SUPPRESSIONS
set -euo pipefail

program=$1
suppressions=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work"/out "$work"/report.* 2>/dev/null || true
    exit 1
}

# Later options win: the gate's own, then the suppressions and a log of this test's own.
TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$suppressions log_path=$work/report" \
    "$program" >"$work/out" 2>&1 || true
grep -q "the window read 1" "$work/out" || fail "the window never read the worker's write"
compgen -G "$work/report.*" >/dev/null || fail "ThreadSanitizer reported nothing"
report=$(cat "$work"/report.*)
[ "$(grep -c '^WARNING: ThreadSanitizer' <<<"$report")" -eq 1 ] || fail "more than the planted race"
grep -q '^SUMMARY: ThreadSanitizer: data race .*PlantedRace.cpp:[0-9]* in ' <<<"$report" ||
    fail "the report is not of the window's read"
grep -A1 '^  Previous write of size 4 .* by thread T' <<<"$report" | grep -q 'PlantedRace.cpp' ||
    fail "the report does not name the worker's write"
echo "ThreadSanitizer reported the planted race, and nothing else:"
grep -E '^  (Read|Previous write)|^    #0|^SUMMARY' <<<"$report"
