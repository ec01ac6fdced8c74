#!/usr/bin/env bash
# The run's progress as Linux docks see it: the real program under its own Xvfb and openbox,
# on a private session bus, driven by real key presses. dbus-monitor sees the launcher entry's
# Update signals for the package's desktop entry: progress shown, rising to 1.0, then hidden
# at the end. The bar counts each record twice, converted and read back: it stands at exactly
# half once every record is converted and the window says so, rises through the read-back's
# own share (slowed by strace, attached once the window is up, so that it lasts a few of
# the program's updates) and is full only after it. Without a bus (DBUS_SESSION_BUS_ADDRESS
# naming none, as the other tests run it) the program converts as ever.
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
# Some 5 MB to read back, in the read-back's reads of 1 MiB, each made to last 0.3 s: the
# program shows its progress every quarter of a second at most.
records=60000
head -c $((64 * records)) /dev/urandom >"$work/run/pellamor.gvl"
DBUS_SESSION_BUS_ADDRESS=$bus_address start_in "$work/run"
# The read-back alone reads with pread64.
strace -f -p "$app" -e trace=pread64 -e inject=pread64:delay_exit=300000 -o "$work/strace.log" \
    2>"$work/strace.err" &
pids+=($!)
wait_for grep -q 'attached' "$work/strace.err" || fail "strace did not attach: $(cat "$work/strace.err")"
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
# Half, when the records are in; then the read-back's share, short of full, more than once.
read_back=$(awk '$3 == "true" { if ($2 + 0 == 0.5) half = 1; else if (half && $2 + 0 < 1) n++ }
                 END { print half ? n : "none" }' <<<"$updates")
[ "$read_back" != none ] || fail "the progress never stood at half, the records converted"
[ "$read_back" -ge 2 ] || fail "the read-back showed no share of its own ($read_back updates)"
[ "$(grep -c 'pread64(' "$work/strace.log")" -ge 5 ] || fail "the read-back was not slowed"
echo "launcher entry: progress rising to half, through $read_back updates of the read-back to 1.0, hidden at the end: ok"
