#!/usr/bin/env bash
# The window as a screen reader meets it, through AT-SPI on a session bus of the test's own
# (its accessibility bus started by at-spi-bus-launcher, accessibility turned on as a screen
# reader turns it on), the real program under its own Xvfb and openbox, driven by real key
# presses, and accessibility_watch.py reading it as Orca does: the status is a status bar
# whose every new text is raised as text inserted ("Conversion in Process....", then the
# count), OK is the default button and Cancel is not, and a critical box's icon is named
# "Error".
# Usage: accessibility.sh PROGRAM
set -euo pipefail

program=$1
here=$(dirname "$0")
source "$here/../../../scripts/lib/x_session.sh"

# The accessibility bus's socket goes in the runtime folder: one of the test's own.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 \
    --print-pid=1)
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
pids+=($!)
a11y() {  # METHOD ARGS...: a call to the accessibility bus's launcher, on the session bus
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "$@"
}
wait_for a11y org.a11y.Bus.GetAddress || fail "no accessibility bus: $(cat "$work/launcher.log")"
a11y org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null
"$here/accessibility_watch.py" >"$work/seen.log" 2>&1 &
pids+=($!)
wait_for grep -q '^watching$' "$work/seen.log" || fail "the watcher did not start: $(cat "$work/seen.log")"

# Waits for the program's objects to hold a line matching PATTERN (grep -E), in a tree
# written after the log's first LINES lines.
tree_holds() { wait_for sh -c "tail -n +$(($1 + 1)) '$work/seen.log' | grep -qE -- '$2'"; }
seen_so_far() { wc -l <"$work/seen.log"; }
# The objects as last written.
latest_tree() { awk '/^tree$/ {n = 0; delete rows; next} /^[0-9]/ {rows[++n] = $0}
                     END {for (i = 1; i <= n; ++i) print rows[i]}' "$work/seen.log"; }

# A run that completes: the status's texts as they are announced, OK the default button.
mkdir "$work/run"
head -c $((64 * 20000)) /dev/urandom >"$work/run/pellamor.gvl"
start_in "$work/run"
tree_holds 0 '^2 push button \| Cancel \|' || fail "AT-SPI never showed the window: $(cat "$work/seen.log")"
window=$(latest_tree)
grep -q '^1 dialog | Pellamor.gvl to Pellamor.ntr Conversion Utility |' <<<"$window" ||
    fail "the window is not there: $window"
grep -q '^2 status bar | This Utility will convert' <<<"$window" || fail "the status is no status bar: $window"
grep -q '^2 push button | OK |.*is default' <<<"$window" || fail "OK is not the default button: $window"
! grep -q '^2 push button | Cancel |.*is default' <<<"$window" || fail "Cancel is the default button"
press_return_in "$wid"
box=$(window_named Pellamor_convert) || fail "no completion box"
tree_holds 0 '^1 alert \| Pellamor_convert \|' || fail "the completion box is no alert"
press_return_in "$box"
ended_with 0
announced=$(sed -n 's/^event object:text-changed:insert status bar: //p' "$work/seen.log")
[ "$announced" = "Conversion in Process....
 20000 Records Converted." ] || fail "the status announced: $announced"
echo "status announced as text inserted in a status bar:"
echo "$announced"

# A run that fails: its box's icon says so.
mkdir "$work/empty"
before=$(seen_so_far)
start_in "$work/empty"
press_return_in "$wid"
box=$(window_named 'Cannot Find Required File') || fail "no box for the missing file"
tree_holds "$before" '^1 alert \| Cannot Find Required File \|' || fail "the failure's box is no alert"
tree_holds "$before" '^2 image \| Error \|' || fail "the failure box's icon has no name: $(tail -n 8 "$work/seen.log")"
press_return_in "$box"
ended_with 1
echo "OK the default button, the boxes alerts, the failure box's icon named Error: ok"
