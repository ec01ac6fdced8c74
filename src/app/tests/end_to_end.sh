#!/usr/bin/env bash
# Runs the program under its own Xvfb and openbox and drives it with real key presses:
#   Return starts the run, the completion box is titled Pellamor_convert, Return ends the
#   program with status 0 and pellamor.ntr holds the right bytes; without pellamor.gvl the
#   "Cannot Find Required File" box appears and the status is 1, and what Ctrl+C copied
#   from it outlives the program under a clipboard manager. The outer frame is centred.
# Usage: end_to_end.sh PROGRAM SOURCE.gvl
set -euo pipefail

program=$1
source_file=$2
source "$(dirname "$0")/x_session.sh"

# 1. A conversion, driven by the keyboard.
mkdir "$work/convert"
cp "$source_file" "$work/convert/pellamor.gvl"
start_in "$work/convert"
wait_for centred "$wid" || fail "frame not centred: $(frame_of "$wid") on ${screen_w}x${screen_h}"
press_return_in "$wid"
box=$(window_named Pellamor_convert) || fail "no completion box"
[ "$(box_text "$box")" = $'Pellamor_convert\nYour new Pellamor.ntr file has been created!' ] ||
    fail "the completion box says: $(box_text "$box")"
press_return_in "$box"
ended_with 0

records=$(check_target "$source_file" "$work/convert/pellamor.ntr" all) ||
    fail "pellamor.ntr is not the conversion of the source: $records"
cmp "$source_file" "$work/convert/pellamor.gvl" || fail "the source changed"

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

echo "end-to-end: conversion of $records records, completion box, missing-file box, copy kept" \
    "after the end, centring: ok"
