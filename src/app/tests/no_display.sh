#!/usr/bin/env bash
# Started where there is no display, the program says so in one line and ends with status 1,
# whether no display is named or the one named is not there; a window system that fails for
# another reason (here a platform plugin that does not exist) is named with Qt's own reason,
# in one line too.
# Usage: no_display.sh PROGRAM
set -euo pipefail

program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for display in "" ":65000"; do
    status=0
    (cd "$work" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" \
        timeout 20 "$program") >"$work/out" 2>"$work/err" || status=$?
    label="DISPLAY='$display'"
    [ "$status" -eq 1 ] || { echo "FAIL: $label: status $status"; cat "$work/err"; exit 1; }
    [ "$(wc -l <"$work/err")" -eq 1 ] || { echo "FAIL: $label: not one line:"; cat "$work/err"; exit 1; }
    grep -q "no display could be opened" "$work/err" || { echo "FAIL: $label: $(cat "$work/err")"; exit 1; }
    echo "$label: status 1, $(cat "$work/err")"
done

status=0
(cd "$work" && env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform timeout 20 "$program") \
    >"$work/out" 2>"$work/err" || status=$?
label="QT_QPA_PLATFORM=no-such-platform"
[ "$status" -eq 1 ] || { echo "FAIL: $label: status $status"; cat "$work/err"; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] || { echo "FAIL: $label: not one line:"; cat "$work/err"; exit 1; }
grep -q 'the window system could not be started (Qt: .*"no-such-platform"' "$work/err" ||
    { echo "FAIL: $label: $(cat "$work/err")"; exit 1; }
echo "$label: status 1, $(cat "$work/err")"
