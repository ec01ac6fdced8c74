#!/usr/bin/env bash
# The real program on a real block device whose writes start to fail mid-run: ext4 on a disk
# served by nbdkit (scripts/lib/nbd_disk.sh), whose error filter fails every write while a
# trigger file exists.
#
# The writes fail from about 8 MB into the new file until the disk has refused one; the
# system goes on accepting the program's writes into its cache. The run must end with the
# failure box, saying why once, and status 1, and the file it leaves, read from the disk after
# a fresh mount, must hold only whole, correct records: a failing disk gives back zeros where
# it failed, so what no sync confirmed must not stay behind.
# Usage: failing_disk.sh PROGRAM
set -euo pipefail

program=$1
here=$(dirname "$0")
source "$here/../../../scripts/lib/x_session.sh"
source "$here/../../../scripts/lib/nbd_disk.sh"
why=$(nbd_disk_possible) || { echo "SKIP: $why"; exit 77; }
trap 'nbd_disk_down; cleanup' EXIT

# Every request logged with its result (above the error filter, so that the refused writes
# are seen); 80 Mbit/s, as a USB 2 stick.
nbd_disk_up --filter=log --filter=error --filter=rate logfile="$nbd/requests.log" \
    error-pwrite=EIO error-pwrite-rate=100% error-pwrite-file="$nbd/failing" rate=80M

records=400000  # 25.6 MB in, 33.6 MB out
head -c $((64 * records)) /dev/urandom >"$nbd/fs/pellamor.gvl"
sync "$nbd/fs/pellamor.gvl"

start_in "$nbd/fs"
press_return_in "$wid"
# From 8 MB into the new file, every write fails, until the disk has refused one.
reached() { [ "$(partial_bytes "$nbd/fs")" -ge 8000000 ]; }
wait_for reached || fail "the run did not reach 8 MB"
touch "$nbd/failing"
wait_for grep -q 'Write .*return=-1' "$nbd/requests.log" || fail "the disk refused no write"
rm "$nbd/failing"

box=$(window_named Pellamor_convert) || fail "no box at the end"
text=$(box_text "$box")
press_return_in "$box"
ended_with 1
# ext4 may remount itself read-only at the disk's error before the program's next call meets
# the error itself: either is the disk's failure, said.
[[ $text == *"Cannot "*"pellamor.ntr: Input/output error"* ||
    $text == *"Cannot "*"pellamor.ntr: Read-only file system"* ]] || fail "the box says: $text"
[ "$(grep -oE 'Input/output error|Read-only file system' <<<"$text" | wc -l)" -eq 1 ] ||
    fail "the failure is reported more than once: $text"

# What the disk holds, after a fresh mount of the disk itself: the records that a sync
# confirmed under the name, or no new file where none could be made durable.
nbd_disk_remount
no_partial_left "$nbd/fs" "failing disk"
kept=none
if [ -e "$nbd/fs/pellamor.ntr" ]; then
    kept=$(check_target "$nbd/fs/pellamor.gvl" "$nbd/fs/pellamor.ntr" prefix) ||
        fail "the file left behind is not whole, correct records: $kept"
fi
echo "failing disk: failure box, status 1, whole and correct records left: $kept: ok"
