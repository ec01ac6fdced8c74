#!/usr/bin/env bash
# What a newcomer does first, as the README says it: every script in the repository is stored
# as a program, and `cd sample && ../scripts/run`, typed as written, builds the utility and
# opens its window, on an X server of this test's own.
# Usage: newcomer.sh   (from the repository's top folder)
set -euo pipefail

# A file that starts with #! is a program, and is stored as one.
not_executable=()
while read -r mode _ _ path; do
    [ "$mode" = 100755 ] || [ "$(head -c 2 "$path" | tr -d '\0')" != '#!' ] ||
        not_executable+=("$path")
done < <(git ls-files -s)
[ ${#not_executable[@]} -eq 0 ] ||
    { echo "FAIL: stored without the executable bit: ${not_executable[*]}"; exit 1; }

program=/bin/true  # start_in below runs the README's command
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"
root=$PWD
(cd "$root/sample" && exec ../scripts/run) >"$work/run.log" 2>&1 &
app=$!
pids+=($app)
deadline=$((SECONDS + 600))  # the first run builds the program
until xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; do
    kill -0 "$app" 2>/dev/null || fail "scripts/run ended: $(cat "$work/run.log")"
    [ $SECONDS -lt $deadline ] || fail "the window did not open: $(cat "$work/run.log")"
    sleep 0.1
done
wid=$(window_named "$title") || fail "the window went away"
click_cancel
ended_with 0
echo "newcomer: scripts are executable; cd sample && ../scripts/run opened the window: ok"
