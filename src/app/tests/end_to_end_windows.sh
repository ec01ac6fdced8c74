#!/usr/bin/env bash
# Runs the Windows program under Wine, on its own Xvfb and openbox, and drives it with real
# key presses and clicks: the frame is centred; Return converts; the completion box is titled
# Pellamor_convert and Return ends the program with status 0; pellamor.ntr holds the right
# bytes, the source is unchanged and the old pellamor.ntr is in the Recycle Bin, which Wine
# keeps in the Unix side's trash ($XDG_DATA_HOME/Trash), as pellamor.ntr.old-ID; without
# pellamor.gvl the "Cannot Find Required File" box appears and the status is 1; a Cancel click
# in the middle of a long run leaves whole, correct records.
# Usage: end_to_end_windows.sh WINE PROGRAM.exe SOURCE.gvl (WINEPREFIX set by the caller)
set -euo pipefail

wine=$1
program=$2
source_file=$3
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"

# 1. A conversion, driven by the keyboard.
mkdir "$work/convert"
cp "$source_file" "$work/convert/pellamor.gvl"
# An old pellamor.ntr, which the run moves to the trash.
head -c 5000 /dev/urandom >"$work/old.ntr"
cp "$work/old.ntr" "$work/convert/pellamor.ntr"
start_in "$work/convert" "$wine"
wait_for centred "$wid" || fail "frame not centred: $(frame_of "$wid") on ${screen_w}x${screen_h}"
press_return_in "$wid"
box=$(window_named Pellamor_convert) || fail "no completion box"
press_return_in "$box"
ended_with 0
records=$(check_target "$source_file" "$work/convert/pellamor.ntr" all) ||
    fail "pellamor.ntr is not the conversion of the source: $records"
cmp "$source_file" "$work/convert/pellamor.gvl" || fail "the source changed"
# Under its second name, which it was given beside itself before the new file took its own.
trashed=("$XDG_DATA_HOME"/Trash/files/pellamor.ntr.old-*)
[ ${#trashed[@]} -eq 1 ] && cmp "$work/old.ntr" "${trashed[0]}" ||
    fail "the old pellamor.ntr is not in the trash: $(find "$XDG_DATA_HOME" 2>&1)"

# 2. No source: the missing-file box, then status 1.
mkdir "$work/missing"
start_in "$work/missing" "$wine"
press_return_in "$wid"
box=$(window_named 'Cannot Find Required File') || fail "no missing-file box"
press_return_in "$box"
ended_with 1
[ ! -e "$work/missing/pellamor.ntr" ] || fail "a target was created without a source"

# 3. Cancel in the middle of a long run.
mkdir "$work/long"
long_records=3000000
head -c $((64 * long_records)) /dev/urandom >"$work/long/pellamor.gvl"
start_in "$work/long" "$wine"
press_return_in "$wid"
wait_for writing_in "$work/long" || fail "the run did not start"
kill -0 "$app" 2>/dev/null || fail "the run ended before Cancel"
click_cancel
ended_with 0
kept=$(check_target "$work/long/pellamor.gvl" "$work/long/pellamor.ntr" prefix) ||
    fail "after Cancel: $kept"
no_partial_left "$work/long" "after Cancel"
[ "$kept" -lt "$long_records" ] || fail "all records were converted before Cancel"

echo "end-to-end under Wine: conversion of $records records, completion box, missing-file" \
    "box, centring, Cancel mid-run after $kept whole records: ok"
