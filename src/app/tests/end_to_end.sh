#!/usr/bin/env bash
# Runs the program under its own Xvfb and openbox and drives it with real key presses:
#   Return starts the run, the completion box is titled Pellamor_convert, Return ends the
#   program with status 0, pellamor.ntr holds the right bytes and the old one is in the trash
#   ($XDG_DATA_HOME/Trash); without pellamor.gvl the
#   "Cannot Find Required File" box appears and the status is 1, and what Ctrl+C copied
#   from it outlives the program under a clipboard manager. The outer frame is centred.
#   SIGTERM, SIGHUP and SIGINT, before OK and in the middle of a run, end the program within
#   2 s (times the headroom) with the status of that signal, leaving whole, correct records.
#   The X server killed mid-run ends the program with status 1 and a line on stderr, its
#   files cut to whole records and synced.
# Usage: end_to_end.sh PROGRAM SOURCE.gvl
set -euo pipefail

program=$1
source_file=$2
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"

# 1. A conversion, driven by the keyboard.
mkdir "$work/convert"
cp "$source_file" "$work/convert/pellamor.gvl"
# An old pellamor.ntr, which the run moves to the trash.
head -c 5000 /dev/urandom >"$work/old.ntr"
cp "$work/old.ntr" "$work/convert/pellamor.ntr"
start_in "$work/convert"
wait_for centred "$wid" || fail "frame not centred: $(frame_of "$wid") on ${screen_w}x${screen_h}"
# A write to a socket whose peer went away (the X server's, when it dies) raises SIGPIPE: it
# must not end the program unseen, before its files are ended.
kill -PIPE "$app"
press_return_in "$wid"
box=$(window_named Pellamor_convert) || fail "no completion box"
[ "$(box_text "$box")" = $'Pellamor_convert\nYour new Pellamor.ntr file has been created!' ] ||
    fail "the completion box says: $(box_text "$box")"
press_return_in "$box"
ended_with 0

records=$(check_target "$source_file" "$work/convert/pellamor.ntr" all) ||
    fail "pellamor.ntr is not the conversion of the source: $records"
cmp "$source_file" "$work/convert/pellamor.gvl" || fail "the source changed"
cmp "$work/old.ntr" "$XDG_DATA_HOME/Trash/files/pellamor.ntr" ||
    fail "the old pellamor.ntr is not in the trash: $(find "$XDG_DATA_HOME" 2>&1)"

# 2. No source: the missing-file box, then status 1. What Ctrl+C copied from the box is
# still on the clipboard once the program has ended, kept by the desktop's clipboard manager.
# Xfce's settings daemon is a clipboard manager that keeps only what it is asked to keep, with
# no history of its own; it needs a session bus, a private one here.
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 \
    --print-pid=1)
pids+=("$bus_pid")
DBUS_SESSION_BUS_ADDRESS=$bus_address NO_AT_BRIDGE=1 xfsettingsd --no-daemon \
    >"$work/xfsettingsd.log" 2>&1 &
pids+=($!)
wait_for selection_owned CLIPBOARD_MANAGER || fail "the clipboard manager did not start"
mkdir "$work/missing"
start_in "$work/missing"
press_return_in "$wid"
box=$(window_named 'Cannot Find Required File') || fail "no missing-file box"
copied=$(box_text "$box")
[[ $copied == $'Cannot Find Required File\nCannot find the Pellamor.gvl file.'* ]] ||
    fail "the missing-file box says: $copied"
press_return_in "$box"
ended_with 1
[ ! -e "$work/missing/pellamor.ntr" ] || fail "a target was created without a source"
[ "$(timeout 5 xclip -o -selection clipboard)" = "$copied" ] ||
    fail "the copied text went with the program: $(timeout 5 xclip -o -selection clipboard)"

# 3. The session or the terminal ends the program. The source is sparse, 32 Mi records of
# zeros, so that a run lasts long without a large file on the disk.
ends_by_signal_within() {
    local limit_ms=$1 expect=$2 target=${3:-$app} before after
    before=$EPOCHREALTIME
    kill -s "$signal" "$target"
    wait_end
    after=$EPOCHREALTIME
    [ "$status" -eq "$expect" ] || fail "SIG$signal: status $status, expected $expect"
    awk -v a="$before" -v b="$after" -v l="$limit_ms" 'BEGIN { exit !((b - a) * 1000 <= l) }' ||
        fail "SIG$signal: the program took $(awk -v a="$before" -v b="$after" \
            'BEGIN { printf "%.0f", (b - a) * 1000 }') ms to end"
}
# The target of a run on the sparse source: whole records of zeros converted, some of them.
zero_records() {
    local kept
    kept=$(check_target "$1/pellamor.gvl" "$1/pellamor.ntr" prefix) || { echo "$kept"; return 1; }
    [ "$kept" -gt 0 ] || { echo "no record was written"; return 1; }
    echo "$kept"
}
for signal in TERM HUP INT; do
    number=$(kill -l "$signal")
    mkdir "$work/signal-$signal"
    truncate -s 2G "$work/signal-$signal/pellamor.gvl"
    start_in "$work/signal-$signal"
    ends_by_signal_within $((2000 * headroom)) $((128 + number))
    [ ! -e "$work/signal-$signal/pellamor.ntr" ] || fail "SIG$signal before OK: a target was made"

    # Traced, to see the files ended after the signal: a kill would leave whole records too,
    # as the file layer writes only whole records, but nothing synced.
    start_in "$work/signal-$signal" strace -f -qq -e trace=fsync -e signal="$signal" \
        -o "$work/trace-$signal"
    press_return_in "$wid"
    wait_for writing_in "$work/signal-$signal" || fail "SIG$signal: the run did not start"
    kill -0 "$app" 2>/dev/null || fail "SIG$signal: the run ended before the signal"
    ends_by_signal_within $((2000 * headroom)) $((128 + number)) "$(pgrep -P "$app")"
    kept=$(zero_records "$work/signal-$signal") || fail "SIG$signal mid-run: $kept"
    no_partial_left "$work/signal-$signal" "SIG$signal mid-run"
    sed -n "/--- SIG$signal /,\$p" "$work/trace-$signal" | grep -q 'fsync(.*= 0' ||
        fail "SIG$signal mid-run: the target was not synced after the signal"
    rm -rf "$work/signal-$signal"
done

# 4. The display goes away in the middle of a run (the X server crashes, a remote session
# drops): Qt's X11 plugin ends the process with exit(), and the files are ended first: the new
# file, whole records synced, takes the name from the old one.
mkdir "$work/display"
truncate -s 2G "$work/display/pellamor.gvl"
head -c $((84 * 1000 + 13)) /dev/urandom >"$work/display/pellamor.ntr"
start_in "$work/display" strace -f -qq -o "$work/trace-display" \
    -e trace=rename,renameat,renameat2,unlink,unlinkat,fdatasync,fsync,ftruncate
press_return_in "$wid"
wait_for grep -q 'fdatasync(.*= 0' "$work/trace-display" || fail "display lost: the run did not start"
kill "$xvfb"
wait_end
[ "$status" -eq 1 ] || fail "display lost: status $status, expected 1"
grep -q 'ended by exit() from outside the window.*ended whole and synced' "$work/app.log" ||
    fail "display lost: no word on stderr of why: $(cat "$work/app.log")"
kept=$(zero_records "$work/display") || fail "display lost: $kept"
sed -n '/fdatasync(/,$p' "$work/trace-display" | grep -q 'fsync(.*= 0' ||
    fail "display lost: the target was not synced"
grep -q 'renameat2\?(.*pellamor\.ntr\.partial-[0-9]*", AT_FDCWD, "pellamor\.ntr".*= 0' \
    "$work/trace-display" || fail "display lost: the new file did not take the name"

echo "end-to-end: conversion of $records records, completion box, missing-file box, copy kept" \
    "after the end, centring, SIGTERM, SIGHUP and SIGINT before and during a run, the" \
    "display lost mid-run ($kept whole records kept): ok"
