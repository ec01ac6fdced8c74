#!/usr/bin/env bash
# Runs the program under its own Xvfb and openbox and drives it with real key presses:
#   Return starts the run, the completion box is titled Pellamor_convert, Return ends the
#   program with status 0 and pellamor.ntr holds the right bytes; without pellamor.gvl the
#   "Cannot Find Required File" box appears and the status is 1. The outer frame is centred.
# Usage: end_to_end.sh PROGRAM SOURCE.gvl
set -euo pipefail

program=$1
source_file=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to 20 s for a command to succeed.
wait_for() {
    local deadline=$((SECONDS + 20))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

screen_w=1024 screen_h=768
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 ${screen_w}x${screen_h}x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&3 || fail "Xvfb did not start"
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"
wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "no window manager"

title='Pellamor.gvl to Pellamor.ntr Conversion Utility'

# Prints the window's outer frame as "x y width height".
frame_of() {
    local wid=$1 x y w h l r t b
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$wid" | awk '/Width:/ {print $2}')
    h=$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')
    read -r l r t b < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

centred() {
    local fx fy fw fh
    read -r fx fy fw fh < <(frame_of "$1")
    # The halves are exact to within the rounding to whole pixels.
    awk -v x="$fx" -v y="$fy" -v w="$fw" -v h="$fh" -v sw=$screen_w -v sh=$screen_h \
        'BEGIN { dx = x - (sw - w) / 2; dy = y - (sh - h) / 2;
                 exit !(dx <= 0.5 && dx >= -0.5 && dy <= 0.5 && dy >= -0.5) }'
}

# Starts the program in a folder and waits for its window; sets $app and $wid.
start() {
    (cd "$1" && exec "$program") >"$work/app.log" 2>&1 &
    app=$!
    pids+=($app)
    wait_for xdotool search --onlyvisible --name "^$title\$" || fail "the window did not open"
    wid=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
}

# Presses Return in the window that has the focus.
press_return_in() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    wait_for sh -c "[ \"\$(xdotool getactivewindow)\" = $1 ]" || fail "window $1 never got the focus"
    xdotool key --clearmodifiers Return
}

ended_with() {
    local status=0
    wait "$app" || status=$?
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# 1. A conversion, driven by the keyboard.
mkdir "$work/convert"
cp "$source_file" "$work/convert/pellamor.gvl"
start "$work/convert"
wait_for centred "$wid" || fail "frame not centred: $(frame_of "$wid") on ${screen_w}x${screen_h}"
press_return_in "$wid"
wait_for xdotool search --onlyvisible --name '^Pellamor_convert$' || fail "no completion box"
box=$(xdotool search --onlyvisible --name '^Pellamor_convert$' | head -n 1)
press_return_in "$box"
ended_with 0

records=$(($(stat -c %s "$source_file") / 64))
expected="$work/expected.ntr"
: >"$expected"
for ((i = 0; i < records; i++)); do
    dd if="$source_file" bs=1 skip=$((64 * i)) count=60 status=none >>"$expected"
    printf '\x00\x00\x80\xbf\x00\x00\x80\xbf\x00\x00\x80\xbf\x00\x00\x80\xbf\x00\x00\x80\xbf' >>"$expected"
    dd if="$source_file" bs=1 skip=$((64 * i + 60)) count=4 status=none >>"$expected"
done
cmp "$expected" "$work/convert/pellamor.ntr" || fail "pellamor.ntr differs from the expected bytes"
cmp "$source_file" "$work/convert/pellamor.gvl" || fail "the source changed"

# 2. No source: the missing-file box, then status 1.
mkdir "$work/missing"
start "$work/missing"
press_return_in "$wid"
wait_for xdotool search --onlyvisible --name '^Cannot Find Required File$' || fail "no missing-file box"
box=$(xdotool search --onlyvisible --name '^Cannot Find Required File$' | head -n 1)
press_return_in "$box"
ended_with 1
[ ! -e "$work/missing/pellamor.ntr" ] || fail "a target was created without a source"

echo "end-to-end: conversion of $records records, completion box, missing-file box, centring: ok"
