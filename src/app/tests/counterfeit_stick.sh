#!/usr/bin/env bash
# The real program on a counterfeit USB stick (counterfeit_stick.py): it takes every write but
# gives back zeros from 100,000 bytes on. The run must not announce success: it reads the new
# file back from the device, past the page cache that still holds what was written, and ends
# with the failure box and status 1. The same run on the stick's honest part completes.
# Usage: counterfeit_stick.sh PROGRAM
set -euo pipefail

program=$1
here=$(dirname "$0")
source "$here/../../../scripts/lib/x_session.sh"
[ -c /dev/fuse ] || { echo "SKIP: no /dev/fuse here"; exit 0; }

stick() {  # FOLDER LIMIT: mounts a stick over FOLDER's contents at $work/stick
    mkdir -p "$work/stick"
    "$here/counterfeit_stick.py" "$1" "$work/stick" "$2" >"$work/stick.log" 2>&1 &
    pids+=($!)
    wait_for mountpoint -q "$work/stick" || fail "the stick was not mounted: $(cat "$work/stick.log")"
}
unmount() { fuse_unmount "$work/stick"; }

records=3000  # 252,000 bytes out: the stick gives back only the first 100,000
mkdir "$work/files"
head -c $((64 * records)) /dev/urandom >"$work/files/pellamor.gvl"

for limit in 100000 1000000000; do
    rm -f "$work/files/pellamor.ntr"
    stick "$work/files" "$limit"
    start_in "$work/stick"
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) || fail "limit $limit: no box at the end"
    text=$(box_text "$box")
    press_return_in "$box"
    if [ "$limit" -eq 100000 ]; then
        ended_with 1
        [[ $text == *"could not be read back as it was written (the first difference lies in records 1,153 to 1,200)"*"Keep your Pellamor.gvl file."* ]] ||
            fail "counterfeit stick: the box says: $text"
    else
        ended_with 0
        [ "$text" = $'Pellamor_convert\nYour new Pellamor.ntr file has been created!' ] ||
            fail "honest stick: the box says: $text"
    fi
    unmount
    no_partial_left "$work/files" "limit $limit"
    if [ "$limit" -eq 100000 ]; then
        # A file the stick did not keep never takes the name.
        [ ! -e "$work/files/pellamor.ntr" ] || fail "counterfeit stick: the spoilt file took the name"
    else
        check_target "$work/files/pellamor.gvl" "$work/files/pellamor.ntr" all >/dev/null ||
            fail "limit $limit: the kept file is not the conversion"
    fi
done
echo "counterfeit stick: failure box and status 1; honest stick: completion: ok"
