#!/usr/bin/env bash
# The real program on a real block device whose writes start to fail mid-run: an ext4 file
# system on a disk served by nbdkit, whose error filter fails every write while a trigger
# file exists, exposed as a file by nbdfuse and attached as a loop device that reads and
# writes the disk itself (--direct-io=on: the loop device's own cache would hide the disk).
# The file system's journal lies on a sound disk of its own, so that the fault hits the
# file's data and the file system lives on, as where a bad area of a disk lies under the file.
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
[ -c /dev/fuse ] || { echo "SKIP: no /dev/fuse here"; exit 0; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: loop devices and mounts need root"; exit 0; }
losetup -f >/dev/null 2>&1 || { echo "SKIP: no free loop device here"; exit 0; }

disk=$work/disk
mkdir -p "$disk/fuse" "$disk/fs"
loops=()
detach() {
    mountpoint -q "$disk/fs" && umount "$disk/fs"
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    loops=()
    mountpoint -q "$disk/fuse" && fuse_unmount "$disk/fuse"
    [ -f "$disk/nbdkit.pid" ] && kill "$(cat "$disk/nbdkit.pid")" 2>/dev/null || true
    true
}
trap 'detach; cleanup' EXIT

# The disk: 256 MiB in memory, every request logged with its result (above the error filter,
# so that the refused writes are seen), 80 Mbit/s as a USB 2 stick.
nbdkit --unix "$disk/socket" --pidfile "$disk/nbdkit.pid" \
    --filter=log --filter=error --filter=rate memory 256M \
    logfile="$disk/requests.log" \
    error-pwrite=EIO error-pwrite-rate=100% error-pwrite-file="$disk/failing" \
    rate=80M >"$disk/nbdkit.log" 2>&1 || fail "nbdkit did not start: $(cat "$disk/nbdkit.log")"
wait_for test -S "$disk/socket" || fail "nbdkit made no socket"
nbdfuse "$disk/fuse/disk" "nbd+unix:///?socket=$disk/socket" >"$disk/nbdfuse.log" 2>&1 &
pids+=($!)
wait_for test -f "$disk/fuse/disk" || fail "nbdfuse did not start: $(cat "$disk/nbdfuse.log")"

attach() {  # FILE: attaches FILE as a loop device that bypasses its own cache; prints it
    local loop
    losetup --direct-io=on --find --show "$1" || fail "no loop device for $1"
}
head -c $((16 * 1024 * 1024)) /dev/zero >"$work/journal"
journal=$(attach "$work/journal")
loops+=("$journal")
device=$(attach "$disk/fuse/disk")
loops+=("$device")
mke2fs -q -O journal_dev -b 4096 "$journal"
mkfs.ext4 -q -b 4096 -J device="$journal" "$device"
mount "$device" "$disk/fs"

records=400000  # 25.6 MB in, 33.6 MB out
head -c $((64 * records)) /dev/urandom >"$disk/fs/pellamor.gvl"
sync "$disk/fs/pellamor.gvl"

start_in "$disk/fs"
press_return_in "$wid"
# From 8 MB into the new file, every write fails, until the disk has refused one.
wait_for sh -c "[ \$(stat -c %s '$disk/fs/pellamor.ntr' 2>/dev/null || echo 0) -ge 8000000 ]" ||
    fail "the run did not reach 8 MB"
touch "$disk/failing"
wait_for grep -q 'Write .*return=-1' "$disk/requests.log" || fail "the disk refused no write"
rm "$disk/failing"

box=$(window_named Pellamor_convert) || fail "no box at the end"
text=$(box_text "$box")
press_return_in "$box"
ended_with 1
[[ $text == *"Cannot "*"pellamor.ntr: Input/output error"* ]] || fail "the box says: $text"
[ "$(grep -o 'Input/output error' <<<"$text" | wc -l)" -eq 1 ] ||
    fail "the failure is reported more than once: $text"

# What the disk holds, after a fresh mount of the disk itself.
umount "$disk/fs"
losetup -d "$device"
device=$(attach "$disk/fuse/disk")
mount "$device" "$disk/fs"
kept=$(check_target "$disk/fs/pellamor.gvl" "$disk/fs/pellamor.ntr" prefix) ||
    fail "the file left behind is not whole, correct records: $kept"
echo "failing disk: failure box, status 1, $kept whole and correct records left: ok"
