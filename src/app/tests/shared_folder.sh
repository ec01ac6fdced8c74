#!/usr/bin/env bash
# The user's files in a folder that others share, with the real program under its own Xvfb
# and openbox, driven by real key presses; the users are ids of the test's own (setpriv),
# members of a group of its own:
#   1. a group folder (3775) where another member planted pellamor.ntr as a link to the
#      user's private file: the run fails before a byte is written, with a box that names the
#      link, and the private file is unchanged, byte for byte and mode;
#   2. a read-only bind mount whose pellamor.ntr links to a writable disk: "Read-only file
#      system", and the file the link leads to unchanged;
#   3. another member's 0664 pellamor.ntr in that folder, which the user may write but not
#      remove: written over once it is whole, its bytes in the user's trash first; the run
#      killed (SIGKILL) mid-way leaves it as it was, and its bytes in the trash; a run that
#      completes leaves the whole new file under its name;
#   4. the new file no more open than the old one: an old 0600 file gives a 0600 one; in a
#      group folder (2775) another member's 0660 file with an access list and a user.*
#      attribute gives one of the same mode, group, access list and attribute; with no old
#      file, the source's rights under the umask; the partial file 0600 while it is written;
#   5. two copies of the program pressing OK in one folder: one converts, the other's box
#      says another conversion is running there, and nothing is left over;
#   6. an immutable old file (chattr +i) on ext4: refused before the run, with nothing left
#      in the trash.
# Usage: shared_folder.sh PROGRAM [CASE ...], the cases by number, all by default
set -euo pipefail

program=$1
shift
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root, to act as other users"; exit 77; }
command -v setfacl >/dev/null && command -v setfattr >/dev/null ||
    { echo "SKIP: setfacl and setfattr are not installed"; exit 77; }
mounts=()
unmount_all() {
    for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
    cleanup
}
trap unmount_all EXIT

# The program where every user may run it.
mkdir "$work/bin"
cp "$program" "$work/bin/"
program="$work/bin/$(basename "$program")"

group=4242 user=4301 other=4302 reader=4303
as() {  # UID COMMAND...: runs as that user, a member of the test's group
    local id=$1
    shift
    setpriv --reuid="$id" --regid="$id" --groups="$group" -- "$@"
}
# Each user's own data folder, where the desktop's trash is.
for id in $user $other; do
    mkdir -p "$work/home-$id"
    chown "$id:$id" "$work/home-$id"
done
as_user=(env XDG_DATA_HOME="$work/home-$user" setpriv --reuid=$user --regid=$user
    --groups=$group --)

head -c $((64 * 3000)) /dev/urandom >"$work/small.gvl"
chmod 644 "$work/small.gvl"
records=2000000
head -c $((64 * records)) /dev/urandom >"$work/large.gvl"
chmod 644 "$work/large.gvl"

# The box at the end of a run started in FOLDER: presses OK, answers the box and sets $text
# and $status; LABEL names the case. Further arguments go before the program.
run_in() {
    local folder=$1 label=$2 box
    shift 2
    start_in "$folder" "$@"
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) ||
        fail "$label: no box; windows: $(visible_windows); output: $(cat "$work/app.log")"
    text=$(box_text "$box")
    press_return_in "$box"
    wait_end
}

# The same, run as the user.
run_as_user() { run_in "$1" "$2" "${as_user[@]}"; }

# A group folder as families and small offices share one: setgid, sticky, group-writable.
group_folder() {
    mkdir "$1"
    chown "0:$group" "$1"
    chmod 3775 "$1"
}

case_1() {
    local shared=$work/group1 private=$work/home-$user/private.ntr
    group_folder "$shared"
    as $user sh -c "head -c 5000 /dev/urandom >'$private' && chmod 600 '$private'"
    cp "$private" "$work/private.before"
    cp "$work/small.gvl" "$shared/pellamor.gvl"
    as $other ln -s "$private" "$shared/pellamor.ntr"
    run_as_user "$shared" "planted link"
    [ "$status" -eq 1 ] || fail "planted link: status $status, box: $text"
    [[ $text == *"pellamor.ntr: it is a link"* ]] || fail "planted link: the box says: $text"
    cmp -s "$work/private.before" "$private" || fail "planted link: the private file changed"
    [ "$(stat -c %a "$private")" = 600 ] || fail "planted link: the private file's mode changed"
    [ -L "$shared/pellamor.ntr" ] || fail "planted link: the link is gone"
    no_partial_left "$shared" "planted link"
}

case_2() {
    local data=$work/bound-data ro=$work/bound-ro writable=$work/writable.ntr
    mkdir "$data" "$ro"
    head -c 5000 /dev/urandom >"$writable"
    cp "$writable" "$work/writable.before"
    cp "$work/small.gvl" "$data/pellamor.gvl"
    ln -s "$writable" "$data/pellamor.ntr"
    mount --bind "$data" "$ro"
    mounts=("$ro" "${mounts[@]}")
    mount -o remount,bind,ro "$ro"
    run_in "$ro" "read-only link"
    [ "$status" -eq 1 ] || fail "read-only link: status $status"
    [[ $text == *"Cannot open pellamor.ntr: Read-only file system"* ]] ||
        fail "read-only link: the box says: $text"
    cmp -s "$work/writable.before" "$writable" || fail "read-only link: the linked file changed"
}

case_3() {
    local shared=$work/group3 trashed=$work/home-$user/Trash/files/pellamor.ntr
    group_folder "$shared"
    cp "$work/large.gvl" "$shared/pellamor.gvl"
    as $other sh -c "head -c $((84 * 300000 + 13)) /dev/urandom >'$shared/pellamor.ntr' &&
        chmod 664 '$shared/pellamor.ntr'"
    cp "$shared/pellamor.ntr" "$work/old3"
    local owner_mode
    owner_mode=$(stat -c '%u %a' "$shared/pellamor.ntr")
    start_in "$shared" "${as_user[@]}"
    press_return_in "$wid"
    # Killed while the new file is written beside it: it is written over only at the end.
    wait_for writing_in "$shared" || fail "written over: the new file was never written"
    kill -KILL "$app"
    wait_end
    cmp -s "$work/old3" "$shared/pellamor.ntr" || fail "written over and killed: the old file changed"
    cmp -s "$work/old3" "$trashed" || fail "written over and killed: the old bytes are not in the trash"
    [ -f "$work/home-$user/Trash/info/pellamor.ntr.trashinfo" ] ||
        fail "written over and killed: the copy in the trash has no info file"
    # The killed run's partial file goes with the next run.
    run_as_user "$shared" "written over"
    [ "$status" -eq 0 ] || fail "written over: status $status: $text"
    check_target "$work/large.gvl" "$shared/pellamor.ntr" all >/dev/null ||
        fail "written over: pellamor.ntr is not the whole conversion"
    [ "$(stat -c '%u %a' "$shared/pellamor.ntr")" = "$owner_mode" ] ||
        fail "written over: its owner or mode changed"
    no_partial_left "$shared" "written over"
}

mode_of() { stat -c %a "$1"; }

case_4() {
    # An old 0600 file in the user's own 0755 folder.
    local own=$work/own
    mkdir "$own"
    chown $user:$user "$own"
    cp "$work/small.gvl" "$own/pellamor.gvl"
    as $user sh -c "head -c 1000 /dev/urandom >'$own/pellamor.ntr' && chmod 600 '$own/pellamor.ntr'"
    run_as_user "$own" "private"
    [ "$status" -eq 0 ] || fail "private: status $status: $text"
    [ "$(mode_of "$own/pellamor.ntr")" = 600 ] || fail "private: mode $(mode_of "$own/pellamor.ntr")"

    # Another member's 0660 file, with an access list and an attribute, in a 2775 folder.
    local shared=$work/group4
    mkdir "$shared"
    chown "0:$group" "$shared"
    chmod 2775 "$shared"
    cp "$work/small.gvl" "$shared/pellamor.gvl"
    as $other sh -c "head -c 1000 /dev/urandom >'$shared/pellamor.ntr' &&
        chmod 660 '$shared/pellamor.ntr' && setfacl -m u:$reader:rw '$shared/pellamor.ntr' &&
        setfattr -n user.note -v kitchen '$shared/pellamor.ntr'"
    acl_before=$(getfacl -c -p "$shared/pellamor.ntr" 2>/dev/null)
    run_as_user "$shared" "group file"
    [ "$status" -eq 0 ] || fail "group file: status $status: $text"
    check_target "$work/small.gvl" "$shared/pellamor.ntr" all >/dev/null ||
        fail "group file: not the conversion"
    [ "$(stat -c '%a %u %g' "$shared/pellamor.ntr")" = "660 $user $group" ] ||
        fail "group file: $(stat -c '%a %u %g' "$shared/pellamor.ntr")"
    [ "$(getfacl -c -p "$shared/pellamor.ntr" 2>/dev/null)" = "$acl_before" ] ||
        fail "group file: access list $(getfacl -c -p "$shared/pellamor.ntr")"
    [ "$(getfattr --only-values -n user.note "$shared/pellamor.ntr" 2>/dev/null)" = kitchen ] ||
        fail "group file: the user.note attribute is gone"

    # No old file: the source's rights, under the umask, never wider.
    local fresh=$work/fresh source_mode umask expected
    for source_mode in 644 600 666; do
        for umask in 022 077; do
            rm -rf "$fresh"
            mkdir "$fresh"
            chown $user:$user "$fresh"
            cp "$work/small.gvl" "$fresh/pellamor.gvl"
            chown $user:$user "$fresh/pellamor.gvl"
            chmod "$source_mode" "$fresh/pellamor.gvl"
            umask "$umask"
            run_as_user "$fresh" "no old file"
            umask 022
            expected=$(printf '%o' $((8#$source_mode & ~8#$umask & 8#666)))
            [ "$(mode_of "$fresh/pellamor.ntr")" = "$expected" ] ||
                fail "no old file, source $source_mode, umask $umask: mode $(mode_of "$fresh/pellamor.ntr")"
        done
    done

    # The partial file while it is written.
    local mid=$work/mid partial
    mkdir "$mid"
    chown $user:$user "$mid"
    cp "$work/large.gvl" "$mid/pellamor.gvl"
    start_in "$mid" "${as_user[@]}"
    press_return_in "$wid"
    wait_for writing_in "$mid" || fail "mid-run: no partial file"
    for partial in "$mid"/pellamor.ntr.partial-*; do
        [ "$(mode_of "$partial")" = 600 ] || fail "mid-run: the partial file is $(mode_of "$partial")"
    done
    kill "$app"
    wait_end
}

case_5() {
    local both=$work/both ids box texts=() first second
    mkdir "$both"
    cp "$work/large.gvl" "$both/pellamor.gvl"
    start_only "$both"
    first=$app
    wait_for found_window "$title" || fail "two runs: the first window did not open"
    start_only "$both"
    second=$app
    wait_for sh -c "[ \$(xdotool search --onlyvisible --name '^$title\$' | wc -l) -eq 2 ]" ||
        fail "two runs: the second window did not open"
    ids=$(xdotool search --onlyvisible --name "^$title\$")
    for id in $ids; do press_return_in "$id"; done
    # Both boxes are had before either is answered: a box that opens while another is being
    # answered takes the focus from it, and the first run's box comes whenever its run ends.
    wait_for sh -c "[ \$(xdotool search --onlyvisible --name '^Pellamor_convert\$' | wc -l) -eq 2 ]" ||
        fail "two runs: a box is missing; windows: $(visible_windows)"
    for box in $(xdotool search --onlyvisible --name '^Pellamor_convert$'); do
        texts+=("$(box_text "$box")")
        press_return_in "$box"
        wait_for sh -c "! xdotool search --onlyvisible --name '^Pellamor_convert\$' | grep -qx $box"
    done
    app=$first && wait_end && local status_first=$status
    app=$second && wait_end && local status_second=$status
    [[ "${texts[*]}" == *"has been created!"* ]] || fail "two runs: no completion: ${texts[*]}"
    [[ "${texts[*]}" == *"Another conversion is running in this folder"* ]] ||
        fail "two runs: no box about the other run: ${texts[*]}"
    [ $((status_first + status_second)) -eq 1 ] ||
        fail "two runs: statuses $status_first and $status_second"
    check_target "$work/large.gvl" "$both/pellamor.ntr" all >/dev/null ||
        fail "two runs: pellamor.ntr is not the whole conversion"
    no_partial_left "$both" "two runs"
}

case_6() {
    local image=$work/ext4.img disk=$work/ext4
    truncate -s 32M "$image"
    mkfs.ext4 -q -F "$image"
    mkdir "$disk"
    mount -o loop "$image" "$disk" || { echo "SKIP 6: no loop mount here"; return; }
    mounts=("$disk" "${mounts[@]}")
    cp "$work/small.gvl" "$disk/pellamor.gvl"
    head -c 5000 /dev/urandom >"$disk/pellamor.ntr"
    cp "$disk/pellamor.ntr" "$work/immutable.before"
    chattr +i "$disk/pellamor.ntr"
    run_in "$disk" "immutable"
    [ "$status" -eq 1 ] || fail "immutable: status $status"
    chattr -i "$disk/pellamor.ntr"
    [[ $text == *"Cannot open pellamor.ntr: Operation not permitted"* ]] ||
        fail "immutable: the box says: $text"
    cmp -s "$work/immutable.before" "$disk/pellamor.ntr" || fail "immutable: the old file changed"
    [ -z "$(find "$disk" -path '*Trash*' -type f)" ] ||
        fail "immutable: left in the trash: $(find "$disk" -path '*Trash*' -type f)"
    no_partial_left "$disk" "immutable"
}

names=(planted-link read-only-link killed-write-over access two-runs immutable)
ran=()
for n in "${@:-1 2 3 4 5 6}"; do
    for c in $n; do
        "case_$c"
        ran+=("${names[c - 1]}")
    done
done
echo "shared folder: ${ran[*]}: ok"
