#!/usr/bin/env bash
# Where the real program puts an old pellamor.ntr on the volumes users have, under its own
# Xvfb and openbox, driven by real key presses:
#   - a volume remounted read-only with its trash in place (a stick the kernel protected after
#     an error) gets the failure box at once, the old file untouched and no info file;
#   - a shared volume (mode 1777) where another user planted links named as this user's
#     trash: nothing reaches the planted folder, the old file is copied into the home's trash
#     instead, the run completes;
#   - a folder whose name holds "%", a blank and a byte that is not UTF-8: the file lands in
#     the home's trash, and GLib, as file managers restore, reads Path= back to the bytes;
#   - a folder that also holds Pellamor.NTR: that file is left alone;
#   - a volume whose free space is just the new file's blocks: the old file is deleted, as
#     keeping it in the trash would leave no room, and the run completes;
#   - a folder bind-mounted onto another of its volume: the trash is the bind mount's own;
#   - a folder of the home's file system bind-mounted elsewhere, where neither a link nor a
#     rename reaches the home's trash (EXDEV): the old file goes to the mount's own trash;
#   - a home trash that is a link to another file system: the old file is copied there.
# Usage: trash_volumes.sh PROGRAM SOURCE.gvl [CASE ...], the cases by number, all by default
set -euo pipefail

program=$1
source_file=$2
shift 2
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"
uid=$(id -u)
mounts=()
unmount_all() {
    for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
    cleanup
}
trap unmount_all EXIT
tmpfs_at() {  # FOLDER OPTIONS
    mkdir -p "$1"
    mount -t tmpfs -o "$2" tmpfs "$1" 2>/dev/null || return 1
    mounts+=("$1")
}
tmpfs_at "$work/probe" size=1m || { echo "SKIP: a tmpfs cannot be mounted here"; exit 77; }
head -c 5000 /dev/urandom >"$work/old.ntr"
infos() { find "$1" -name '*.trashinfo' 2>/dev/null | wc -l; }

# 1. Read-only with its trash in place.
case_1() {
    ro=$work/ro
    tmpfs_at "$ro" size=4m
    cp "$source_file" "$ro/pellamor.gvl"
    cp "$work/old.ntr" "$ro/pellamor.ntr"
    mkdir -p "$ro/.Trash-$uid/files" "$ro/.Trash-$uid/info"
    chmod 700 "$ro/.Trash-$uid"
    mount -o remount,ro "$ro"
    start_in "$ro"
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) || fail "read-only: no box; output: $(cat "$work/app.log")"
    text=$(box_text "$box")
    [[ $text == *"Read-only file system"* ]] || fail "read-only: the box says: $text"
    press_return_in "$box"
    ended_with 1
    cmp -s "$work/old.ntr" "$ro/pellamor.ntr" || fail "read-only: the old file changed"
    [ "$(infos "$ro")" = 0 ] || fail "read-only: an info file was left"
}

# 2. A shared volume where another user planted this user's trash as links.
case_2() {
    local -x XDG_DATA_HOME=$work/data2
    mkdir "$XDG_DATA_HOME"
    shared=$work/shared
    tmpfs_at "$shared" size=8m,mode=1777
    mkdir -m 1777 "$shared/.Trash"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${as_other[@]}" mkdir "$shared/planted"
    "${as_other[@]}" ln -s planted "$shared/.Trash-$uid"
    "${as_other[@]}" ln -s ../planted "$shared/.Trash/$uid"
    mkdir "$shared/data"
    cp "$source_file" "$shared/data/pellamor.gvl"
    cp "$work/old.ntr" "$shared/data/pellamor.ntr"
    start_in "$shared/data"
    converts_completely shared "$source_file" "$shared/data/pellamor.ntr"
    [ -z "$(ls -A "$shared/planted")" ] || fail "shared: the planted folder received: $(ls -A "$shared/planted")"
    [ "$(infos "$shared")" = 0 ] || fail "shared: an info file was written"
    [ -L "$shared/.Trash-$uid" ] && [ -L "$shared/.Trash/$uid" ] || fail "shared: a planted link was replaced"
    cmp -s "$work/old.ntr" "$XDG_DATA_HOME/Trash/files/pellamor.ntr" || fail "shared: the old file is not in the home trash"
}

# 3. A name with "%", a blank and a byte that is not UTF-8, in the home's trash.
case_3() {
    odd=$work/$(printf 'Q3%%20backup \xff')
    mkdir "$odd"
    cp "$source_file" "$odd/pellamor.gvl"
    cp "$work/old.ntr" "$odd/pellamor.ntr"
    start_in "$odd"
    converts_completely odd-name "$source_file" "$odd/pellamor.ntr"
    info=$XDG_DATA_HOME/Trash/info/pellamor.ntr.trashinfo
    cmp -s "$work/old.ntr" "$XDG_DATA_HOME/Trash/files/pellamor.ntr" || fail "odd name: not in the home trash"
    restored=$(/usr/bin/python3 -c '
import sys
from gi.repository import GLib
for line in open(sys.argv[1], "rb").read().split(b"\n"):
    if line.startswith(b"Path="):
        path = GLib.Uri.unescape_bytes(line[5:].decode("ascii"), -1, None)
        sys.stdout.buffer.write(path.get_data())' "$info")
    [ "$restored" = "$odd/pellamor.ntr" ] || fail "odd name: GLib reads Path= as: $(printf %q "$restored")"
    [ "$(find "$odd" -name '.Trash*' | wc -l)" = 0 ] || fail "odd name: a trash was made in the data folder"
}

# 4. Another case of the name beside it.
case_4() {
    cases=$work/cases
    mkdir "$cases"
    cp "$source_file" "$cases/pellamor.gvl"
    head -c 3000 /dev/urandom >"$cases/Pellamor.NTR"
    cp "$cases/Pellamor.NTR" "$work/other.ntr"
    cp "$work/old.ntr" "$cases/pellamor.ntr"
    start_in "$cases"
    converts_completely cases "$source_file" "$cases/pellamor.ntr"
    cmp -s "$work/other.ntr" "$cases/Pellamor.NTR" || fail "cases: Pellamor.NTR changed"
}

# 5. Free space just the new file's blocks: 2,000 records of 84 bytes take 42 blocks of 4 KiB.
case_5() {
    full=$work/full
    tmpfs_at "$full" size=1m
    head -c $((64 * 2000)) /dev/urandom >"$work/small.gvl"
    cp "$work/small.gvl" "$full/pellamor.gvl"
    free=$(($(stat -f -c '%a * %S' "$full")))
    head -c $((free - 42 * 4096)) /dev/urandom >"$full/pellamor.ntr"
    [ $(($(stat -f -c '%a * %S' "$full"))) = $((42 * 4096)) ] || fail "full: the volume is not as planned"
    start_in "$full"
    converts_completely full "$work/small.gvl" "$full/pellamor.ntr"
    [ ! -e "$full/.Trash-$uid/files/pellamor.ntr" ] || fail "full: the old file went to the trash"
}

# 6. A folder of a volume bind-mounted onto another of its folders: the same device, another
# mount, whose top is the bind mount's.
case_6() {
    local bound=$work/bound
    tmpfs_at "$bound" size=4m
    mkdir -p "$bound/sub" "$bound/a/b"
    mount --bind "$bound/sub" "$bound/a/b"
    mounts=("$bound/a/b" "${mounts[@]}")
    cp "$source_file" "$bound/a/b/pellamor.gvl"
    cp "$work/old.ntr" "$bound/a/b/pellamor.ntr"
    start_in "$bound/a/b"
    converts_completely bind-mount "$source_file" "$bound/a/b/pellamor.ntr"
    cmp -s "$work/old.ntr" "$bound/a/b/.Trash-$uid/files/pellamor.ntr" ||
        fail "bind mount: the old file is not in the mount's trash: $(find "$bound" -name '*.ntr*')"
    [ ! -e "$bound/.Trash-$uid" ] || fail "bind mount: a trash was made at the volume's top"
}

# 7. A folder of the home's file system bind-mounted elsewhere: the same device as the home's
# trash, another mount, which the system neither links nor renames across.
case_7() {
    local real=$work/home-folder bound=$work/elsewhere
    mkdir -p "$real" "$bound"
    [ "$(stat -c %d "$real")" = "$(stat -c %d "$XDG_DATA_HOME")" ] || fail "home bind: not the home's file system"
    mount --bind "$real" "$bound"
    mounts=("$bound" "${mounts[@]}")
    cp "$source_file" "$bound/pellamor.gvl"
    cp "$work/old.ntr" "$bound/pellamor.ntr"
    start_in "$bound"
    converts_completely home-bind "$source_file" "$bound/pellamor.ntr"
    cmp -s "$work/old.ntr" "$bound/.Trash-$uid/files/pellamor.ntr" ||
        fail "home bind: the old file is not in the mount's trash: $(find "$work" -name 'pellamor.ntr*' -path '*Trash*')"
    [ -f "$bound/.Trash-$uid/info/pellamor.ntr.trashinfo" ] || fail "home bind: no info file"
}

# 8. The home trash a link to a folder of another file system, as to a disk with more room.
case_8() {
    local -x XDG_DATA_HOME=$work/data8
    local other=$work/other-disk folder=$work/home-data
    tmpfs_at "$other" size=4m
    mkdir -p "$XDG_DATA_HOME" "$folder"
    mkdir -m 700 "$other/Trash"
    ln -s "$other/Trash" "$XDG_DATA_HOME/Trash"
    cp "$source_file" "$folder/pellamor.gvl"
    cp "$work/old.ntr" "$folder/pellamor.ntr"
    start_in "$folder"
    converts_completely home-trash-link "$source_file" "$folder/pellamor.ntr"
    cmp -s "$work/old.ntr" "$other/Trash/files/pellamor.ntr" ||
        fail "home trash link: the old file is not in the home trash: $(find "$other" "$folder" -name 'pellamor.ntr*')"
    grep -qx "Path=$folder/pellamor.ntr" "$other/Trash/info/pellamor.ntr.trashinfo" ||
        fail "home trash link: no info file naming $folder/pellamor.ntr"
}

names=(read-only planted-links odd-name other-case full-volume bind-mount home-bind home-trash-link)
ran=()
for n in "${@:-1 2 3 4 5 6 7 8}"; do
    for c in $n; do
        "case_$c"
        ran+=("${names[c - 1]}")
    done
done
echo "trash on volumes: ${ran[*]}: ok"
