#!/usr/bin/env bash
# The run's progress as Linux docks see it: the real program under its own Xvfb and openbox,
# on a private session bus, driven by real key presses. dbus-monitor sees the launcher entry's
# Update signals for the package's desktop entry: progress shown, rising to 1.0, then hidden
# at the end. Without a bus (DBUS_SESSION_BUS_ADDRESS naming none, as the other tests
# run it) the program converts as ever.
# Usage: launcher_progress.sh PROGRAM
set -euo pipefail

program=$1
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"

{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 \
    --print-pid=1)
pids+=("$bus_pid")
dbus-monitor --address "$bus_address" \
    "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'" \
    >"$work/monitor.log" 2>&1 &
pids+=($!)
wait_for grep -q 'NameAcquired\|signal' "$work/monitor.log" || fail "dbus-monitor did not start"

mkdir "$work/run"
records=$((3 * 4096 + 100))
head -c $((64 * records)) /dev/urandom >"$work/run/pellamor.gvl"
DBUS_SESSION_BUS_ADDRESS=$bus_address start_in "$work/run"
press_return_in "$wid"
box=$(window_named Pellamor_convert) || fail "no completion box"
press_return_in "$box"
ended_with 0
check_target "$work/run/pellamor.gvl" "$work/run/pellamor.ntr" all >/dev/null ||
    fail "the conversion is not right"

# Each Update as "APP PROGRESS VISIBLE", in the order sent.
wait_for grep -q 'boolean false' "$work/monitor.log" || fail "no Update hid the progress: $(cat "$work/monitor.log")"
updates=$(awk '
    /member=Update/ { if (app != "") print app, progress, visible; app = ""; getline; app = $2 }
    /string "progress"$/ { key = "progress" }
    /string "progress-visible"$/ { key = "visible" }
    /variant/ { if (key == "progress") progress = $NF; else if (key == "visible") visible = $NF; key = "" }
    END { if (app != "") print app, progress, visible }' "$work/monitor.log")
echo "$updates"
# Of the progress the last value asked for is sent, so a short run may skip some; every one
# is for the package's entry, and the hiding comes last.
last=$(tail -n 1 <<<"$updates")
[ -z "$(grep -v '^"application://pellamor-gvl2ntr.desktop" ' <<<"$updates")" ] ||
    fail "an Update for another entry: $updates"
[[ $last == *' false' ]] || fail "the last Update does not hide the progress: $last"
[ "$(awk '$3 == "true" {print $2}' <<<"$updates" | tail -n 1)" = 1 ] ||
    fail "the progress did not reach 1.0"
awk '$3 == "true" {if ($2 + 0 < previous + 0) exit 1; previous = $2}' <<<"$updates" ||
    fail "the progress went back"
echo "launcher entry: progress rising to 1.0, hidden at the end: ok"
