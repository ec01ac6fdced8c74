# Sourced after x_session.sh by the tests and benchmarks that need a real block device: ext4
# on a disk served by nbdkit from memory, exposed as a file by nbdfuse and attached as a loop
# device that reads and writes the disk itself (--direct-io=on: the loop device's own cache
# would hide what the disk does). The file system's journal lies on a sound disk of its own,
# so that a fault injected into the disk hits the files' data and the file system lives on,
# as where a bad area of a disk lies under a file.

# Whether this machine can make such a disk; says why not on stdout.
nbd_disk_possible() {
    [ -c /dev/fuse ] || { echo "no /dev/fuse here"; return 1; }
    [ "$(id -u)" -eq 0 ] || { echo "loop devices and mounts need root"; return 1; }
    command -v nbdkit >/dev/null && command -v nbdfuse >/dev/null ||
        { echo "no nbdkit or nbdfuse (Debian's nbdkit and libnbd-bin)"; return 1; }
    losetup -f >/dev/null 2>&1 || { echo "no free loop device here"; return 1; }
}

nbd=$work/nbd
nbd_loops=()
# Mounts ext4 on a new disk of 256 MiB at $nbd/fs. Arguments: nbdkit's filters and their
# parameters, such as --filter=rate rate=80M.
nbd_disk_up() {
    local arg filters=() parameters=()
    for arg in "$@"; do
        case $arg in --filter=*) filters+=("$arg") ;; *) parameters+=("$arg") ;; esac
    done
    mkdir -p "$nbd/fuse" "$nbd/fs"
    nbdkit --unix "$nbd/socket" --pidfile "$nbd/nbdkit.pid" "${filters[@]}" memory 256M "${parameters[@]}" \
        >"$nbd/nbdkit.log" 2>&1 || fail "nbdkit did not start: $(cat "$nbd/nbdkit.log")"
    wait_for test -S "$nbd/socket" || fail "nbdkit made no socket"
    nbdfuse "$nbd/fuse/disk" "nbd+unix:///?socket=$nbd/socket" >"$nbd/nbdfuse.log" 2>&1 &
    pids+=($!)
    wait_for test -f "$nbd/fuse/disk" || fail "nbdfuse did not start: $(cat "$nbd/nbdfuse.log")"
    head -c $((16 * 1024 * 1024)) /dev/zero >"$nbd/journal"
    nbd_journal=$(nbd_attach "$nbd/journal")
    nbd_loops+=("$nbd_journal")
    mke2fs -q -O journal_dev -b 4096 "$nbd_journal"
    nbd_device=$(nbd_attach "$nbd/fuse/disk")
    nbd_loops+=("$nbd_device")
    mkfs.ext4 -q -b 4096 -J device="$nbd_journal" "$nbd_device"
    mount "$nbd_device" "$nbd/fs"
}

nbd_attach() {  # FILE: attaches FILE as a loop device that bypasses its own cache; prints it
    losetup --direct-io=on --find --show "$1" || fail "no loop device for $1"
}

# Unmounts the file system and mounts it again from a new loop device: what is read then
# comes from the disk.
nbd_disk_remount() {
    umount "$nbd/fs"
    losetup -d "$nbd_device"
    nbd_device=$(nbd_attach "$nbd/fuse/disk")
    nbd_loops+=("$nbd_device")
    mount "$nbd_device" "$nbd/fs"
}

nbd_disk_down() {
    if mountpoint -q "$nbd/fs" 2>/dev/null; then umount "$nbd/fs" || true; fi
    for loop in "${nbd_loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    nbd_loops=()
    if mountpoint -q "$nbd/fuse" 2>/dev/null; then fuse_unmount "$nbd/fuse" || true; fi
    if [ -f "$nbd/nbdkit.pid" ]; then kill "$(cat "$nbd/nbdkit.pid")" 2>/dev/null || true; fi
    rm -f "$nbd/nbdkit.pid"
}

# With the pause filter on (--filter=pause pause-control=$nbd/pause.socket): the disk holds
# every request from now on, as a hung share or a stick that stalls does, until resumed.
# Each returns once the filter has answered.
nbd_disk_send() {
    python3 - "$nbd/pause.socket" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode())
sys.exit(0 if s.recv(1) == sys.argv[2].upper().encode() else 1)
PY
}
nbd_disk_pause() { nbd_disk_send p || fail "the disk did not pause"; }
nbd_disk_resume() { nbd_disk_send r || fail "the disk did not resume"; }
