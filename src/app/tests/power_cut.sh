#!/usr/bin/env bash
# What a power cut, a pulled stick or a kill at any moment of a run leaves on the disk. The
# real program converts on a file system whose disk (recording_disk.c, served by nbdkit) logs
# every write and flush, with an old pellamor.ntr in place; the log is then replayed into the
# disks a cut may leave, each recovered as the next boot would and its folder checked
# (power_cut.py):
#   - pellamor.gvl is unchanged;
#   - pellamor.ntr is the old file unchanged, or whole, correct records, never zeros or
#     garbage, and the complete file once the completion box has shown;
#   - the old file's bytes are at its name or in the volume's trash.
#
# The old file is larger than a copy that takes no time (2.1 MB), so that a volume without
# links (FAT, exFAT) shows what its copy into the trash leaves after Cancel too.
#
# Usage: power_cut.sh PROGRAM FS END [IMAGES [SEED]]
#   FS      ext4, xfs, btrfs, exfat (through FUSE, as Linux without the exfat module mounts
#           it) or fat32 (through fusefat, which sends the disk no flush: its cuts are made
#           in the order the disk took the writes), the last two with the old file named
#           Pellamor.NTR, as Windows names files on a stick
#   END     complete (the run to its completion box) or cancel (Cancel mid-run)
#   IMAGES  the number of cut disks to check (40); SEED picks the random ones (1)
set -euo pipefail

program=$1 fs=$2 end=$3 images=${4:-40} seed=${5:-1}
here=$(realpath "$(dirname "$0")")
source "$here/../../../scripts/lib/x_session.sh"
source "$here/../../../scripts/lib/nbd_disk.sh"
why=$(nbd_disk_possible) || { echo "SKIP: $why"; exit 77; }
size=$((64 * 1024 * 1024))
case $fs in
ext4) tools=(mkfs.ext4 e2fsck) ;;
xfs) tools=(mkfs.xfs) ;;
btrfs) tools=(mkfs.btrfs) size=$((128 * 1024 * 1024)) ;;  # the least it makes without mixing
exfat) tools=(mkfs.exfat fsck.exfat mount.exfat-fuse) ;;
fat32) tools=(mkfs.vfat fsck.vfat fusefat) ;;
*) fail "unknown file system $fs" ;;
esac
for tool in "${tools[@]}" nbdkit; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool here"; exit 77; }
done
[ -f /usr/include/nbdkit-plugin.h ] || { echo "SKIP: no nbdkit-plugin.h (nbdkit-plugin-dev)"; exit 77; }

disk_mounted=
down() {
    # A run that a failure left holds the file system.
    if [ -n "${app:-}" ] && kill "$app" 2>/dev/null; then wait "$app" 2>/dev/null || true; fi
    [ -z "$disk_mounted" ] || umount "$nbd/fs" 2>/dev/null || true
    for loop in "${nbd_loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    if mountpoint -q "$nbd/fuse" 2>/dev/null; then fuse_unmount "$nbd/fuse" || true; fi
    if [ -f "$nbd/nbdkit.pid" ]; then kill "$(cat "$nbd/nbdkit.pid")" 2>/dev/null || true; fi
}
trap 'down; cleanup' EXIT

records=200000  # 12.8 MB in, 16.8 MB out
mkdir -p "$nbd/fuse" "$nbd/fs"
# Cancel comes mid-run on a disk of a USB stick's pace; a completed run may go at the
# memory's.
filter=() rate=()
[ "$end" = complete ] || { filter=(--filter=rate); rate=(rate=20M); }
nbdkit --unix "$nbd/socket" --pidfile "$nbd/nbdkit.pid" "${filter[@]}" cc "$here/recording_disk.c" \
    size=$size log="$nbd/log" "${rate[@]}" >"$nbd/nbdkit.log" 2>&1 || fail "nbdkit did not start: $(cat "$nbd/nbdkit.log")"
wait_for test -S "$nbd/socket" || fail "nbdkit made no socket"
nbdfuse "$nbd/fuse/disk" "nbd+unix:///?socket=$nbd/socket" >"$nbd/nbdfuse.log" 2>&1 &
pids+=($!)
wait_for test -f "$nbd/fuse/disk" || fail "nbdfuse did not start: $(cat "$nbd/nbdfuse.log")"
device=$(nbd_attach "$nbd/fuse/disk")
nbd_loops+=("$device")
mount_disk() {
    case $fs in
    exfat) mount.exfat-fuse "$device" "$nbd/fs" >/dev/null 2>&1 ;;
    fat32)
        # On nbdfuse's file itself, which FUSE writes through: the disk takes fusefat's
        # writes in fusefat's order, where a loop device's cache would write them back in
        # its own.
        fusefat -f -o rw+ "$nbd/fuse/disk" "$nbd/fs" >"$work/fusefat.log" 2>&1 &
        fusefat=$!
        pids+=("$fusefat")
        wait_for mountpoint -q "$nbd/fs" || fail "fusefat did not mount: $(cat "$work/fusefat.log")"
        ;;
    *) mount "$device" "$nbd/fs" ;;
    esac
    disk_mounted=1
}
unmount_disk() {
    umount "$nbd/fs"
    disk_mounted=
    # fusefat writes its last blocks as it ends.
    [ "$fs" != fat32 ] || wait "$fusefat" || fail "fusefat ended with status $?"
    sync
}
case $fs in
# Its journal on the disk itself, and no initialisation left for later.
ext4) mkfs.ext4 -q -b 4096 -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$device" ;;
# Below the 300 MB mkfs.xfs asks for, as its own test suite makes them.
xfs) TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -f "$device" ;;
btrfs) mkfs.btrfs -q -f "$device" ;;
exfat) mkfs.exfat "$device" >/dev/null ;;
fat32) mkfs.vfat -F 32 "$device" >/dev/null ;;
esac
mount_disk
head -c $((64 * records)) /dev/urandom >"$work/source"
head -c $((84 * 25000)) /dev/urandom >"$work/old"
mkdir "$nbd/fs/data"
cp "$work/source" "$nbd/fs/data/pellamor.gvl"
old_name=pellamor.ntr
[ "$fs" != exfat ] && [ "$fs" != fat32 ] || old_name=Pellamor.NTR
cp "$work/old" "$nbd/fs/data/$old_name"
# All of it on the disk before the run, whatever the file system syncs by itself.
unmount_disk
mount_disk
logged() { stat -c %s "$nbd/log"; }
start=$(logged)

start_in "$nbd/fs/data"
completed=-1 least=$records
if [ "$end" = complete ]; then
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) || fail "no box at the end: $(cat "$work/app.log")"
    completed=$(logged)
    text=$(box_text "$box")
    [ "$text" = $'Pellamor_convert\nYour new Pellamor.ntr file has been created!' ] ||
        fail "the box says: $text"
    press_return_in "$box"
    ended_with 0
else
    press_return_in "$wid"
    partial_grows() { [ "$(partial_bytes "$nbd/fs/data")" -ge 4000000 ]; }
    wait_for partial_grows || fail "the run did not reach 4 MB"
    least=$((4000000 / 84))
    # fusefat does nothing at a sync: what Cancel made whole may reach the disk after the new
    # file's name, and a cut between them leaves fewer records, whole ones all the same.
    [ "$fs" != fat32 ] || least=0
    click_cancel
    ended_with 0
fi
unmount_disk
echo "$fs, $end: the run logged $(($(logged) - start)) bytes of requests"
"$here/power_cut.py" "$nbd/log" $size "$start" "$completed" "$least" "$fs" data "$work/source" "$work/old" \
    "$PELLAMOR_REFERENCE" "$images" "$seed" "$work"
