#!/usr/bin/env bash
# Runs the real program on its own X server against failures of the system beneath it and
# checks that no record is lost or torn and that no failure is announced as success.
#
# Injected faults go in through strace at the N-th matching system call, for N = 1, 2, ...
# until a run no longer meets the fault; each N once as a single failure and once as a
# failure of every call from N on. After every run:
#   - the source is unchanged;
#   - pellamor.ntr is the old file unchanged, or absent where there was none, or a whole
#     number of records, each the conversion of its source record;
#   - no partial file is left, but one that a failed run names;
#   - a run that met a failure ends without the completion message and with status 1;
#   - a run that completes shows the completion message, ends with status 0 and holds
#     exactly the source's records.
#
# Usage: fault_suite.sh PROGRAM GROUP, where GROUP is one of
#   write   ENOSPC and EIO on write
#   read    EIO on read, and a source that ends early
#   sync    a failing fsync
#   unlink  an existing, longer target that cannot be moved to the trash or deleted, or a new
#           file that cannot be given its name
#   folder  a folder that cannot be written, with and without an existing target, one that
#           cannot be listed, and a pipe in place of the source
#   disk    a full disk, without injection
#   window  Cancel, the close box and a second OK in the middle of a run
set -euo pipefail

program=$1
group=$2
here=$(dirname "$0")
source "$here/../../../scripts/lib/x_session.sh"

# Enough records that reads and writes cross the file layer's 1 MiB blocks a few times,
# and a trailing piece that is never converted.
records=40000
fixture="$work/fixture.gvl"
head -c $((64 * records + 17)) /dev/urandom >"$fixture"
completion='Your new Pellamor.ntr file has been created!'

runs=0
abnormal=0

# Makes a fresh $folder holding the fixture as pellamor.gvl.
new_folder() {
    folder="$work/run$((++runs))"
    mkdir "$folder"
    cp "$fixture" "$folder/pellamor.gvl"
}

# Waits up to 20 s for the program to end without a box being answered.
ends_by_itself() {
    local deadline=$((SECONDS + 20))
    while kill -0 "$app" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.01
    done
}

# Checks one finished run in FOLDER. EXPECT is "fails" or "completes"; TEXT is what the
# box at the end said (empty when none appeared).
check_run() {
    local label=$1 folder=$2 expect=$3 text=$4 kept
    cmp -s "$fixture" "$folder/pellamor.gvl" || fail "$label: the source changed"
    if [ ! -e "$folder/pellamor.ntr" ] && [ ! -e "$folder.old" ]; then
        kept=0
    elif [ ! -e "$folder/pellamor.ntr" ]; then
        # The old file went, and the new one could not take the name: the box says where
        # the new one is, and it is whole.
        [[ $text =~ The\ new\ file\ is\ kept\ as\ (pellamor\.ntr\.partial-[0-9]+) ]] ||
            fail "$label: neither the old pellamor.ntr nor a new one, and no word of where"
        kept=$(check_target "$fixture" "$folder/${BASH_REMATCH[1]}" prefix) || fail "$label: $kept"
    elif [ -e "$folder.old" ] && cmp -s "$folder.old" "$folder/pellamor.ntr"; then
        kept=0
        [ "$expect" != completes ] || fail "$label: completed with the old file in place"
    else
        kept=$(check_target "$fixture" "$folder/pellamor.ntr" prefix) || fail "$label: $kept"
    fi
    [[ $text == *"pellamor.ntr.partial-"* ]] || no_partial_left "$folder" "$label"
    case $expect in
    fails)
        [[ $text != *"$completion"* ]] || fail "$label: a failed run announced success"
        [ "$status" -eq 1 ] || fail "$label: a failed run ended with status $status"
        abnormal=$((abnormal + 1))
        ;;
    completes)
        [[ $text == *"$completion"* ]] || fail "$label: no completion message: $text"
        [ "$status" -eq 0 ] || fail "$label: status $status after completion"
        [ "$kept" -eq "$records" ] || fail "$label: $kept of $records records"
        ;;
    esac
    echo "$label: ${text//$'\n'/ | }; status $status; $kept whole records"
}

# Runs the program in FOLDER, presses OK and answers the box at the end; sets $text and
# $status. Further arguments go before the program.
convert_in() {
    local folder=$1 box
    shift
    start_in "$folder" "$@"
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) || fail "no box at the end: $(cat "$work/app.log")"
    text=$(box_text "$box")
    press_return_in "$box"
    wait_end
}

# inject LABEL SYSCALLS ACTION KIND [SETUP]: loops over the failure point. KIND says how a
# run that met the fault must end: "fails", "completes", or "either", as when a read that
# would have found the end anyway is made to find it. SETUP runs in each folder first.
inject() {
    local label=$1 syscalls=$2 action=$3 kind=$4 setup=${5:-true}
    local mode n when folder trace expect met_any=0
    for mode in single every; do
        for ((n = 1; ; n++)); do
            when=$n
            [ $mode = single ] || when="$n+"
            new_folder
            (cd "$folder" && $setup)
            [ ! -e "$folder/pellamor.ntr" ] || cp "$folder/pellamor.ntr" "$folder.old"
            trace="$work/trace$runs"
            convert_in "$folder" strace -D -f --seccomp-bpf -qq -o "$trace" -e trace="$syscalls" \
                -P "$folder/pellamor.ntr" -P "$folder/pellamor.gvl" -P "$folder" \
                -P pellamor.ntr -P @PARTIAL@ -P @PARTIALNAME@ -e inject="$syscalls:$action:when=$when"
            if ! grep -q INJECTED "$trace"; then
                check_run "$label, call $when: not met" "$folder" completes "$text"
                break
            fi
            met_any=1
            expect=$kind
            if [ "$kind" = either ]; then
                expect=fails
                [[ $text != *"$completion"* ]] || expect=completes
            fi
            check_run "$label, call $when" "$folder" $expect "$text"
        done
    done
    [ $met_any -eq 1 ] || fail "$label: the fault was never met"
}

longer_target() { head -c $((84 * (records + 500) + 13)) /dev/urandom >pellamor.ntr; }

# Runs as an unprivileged user when this is root, which folder permissions do not stop.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    mkdir "$work/bin"
    cp "$program" "$work/bin/"
    program="$work/bin/$(basename "$program")"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

case $group in
write)
    inject "write ENOSPC" write error=ENOSPC fails
    inject "write EIO" write error=EIO fails
    ;;
read)
    inject "read EIO" read error=EIO fails
    inject "source ends early" read retval=0 either
    ;;
sync)
    inject "fsync EIO" fsync,fdatasync error=EIO fails
    ;;
unlink)
    # The move to the trash (a rename), the deletion or the new file's rename fails, or all
    # of them: the run completes, or fails with the old file at its name, or with the new
    # one kept whole under its partial name.
    inject "undeletable target" rename,renameat,renameat2,unlink,unlinkat error=EACCES \
        either longer_target
    ;;
folder)
    new_folder
    chmod 555 "$folder"
    convert_in "$folder" "${as_user[@]}"
    check_run "unwritable folder" "$folder" fails "$text"
    [ ! -e "$folder/pellamor.ntr" ] || fail "unwritable folder: a target appeared"

    # No partial file can be made: the old file is written over once its bytes are in the
    # user's trash, and must end up holding exactly the new records ...
    new_folder
    (cd "$folder" && longer_target)
    cp "$folder/pellamor.ntr" "$folder.kept"
    chmod 666 "$folder/pellamor.ntr"
    chmod 555 "$folder"
    data="$work/data-$runs"
    mkdir "$data"
    [ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$data"
    convert_in "$folder" env XDG_DATA_HOME="$data" "${as_user[@]}"
    check_run "unwritable folder, writable old file" "$folder" completes "$text"
    cmp -s "$folder.kept" "$data/Trash/files/pellamor.ntr" ||
        fail "unwritable folder, writable old file: its bytes are not in the trash"
    # ... and where the user has no trash, it is left as it was, and the box says why.
    new_folder
    (cd "$folder" && longer_target)
    cp "$folder/pellamor.ntr" "$folder.old"
    chmod 666 "$folder/pellamor.ntr"
    chmod 555 "$folder"
    convert_in "$folder" env XDG_DATA_HOME=/nonexistent/data "${as_user[@]}"
    check_run "unwritable folder, writable old file, no trash" "$folder" fails "$text"
    [[ $text == *"no copy of it could be kept in the trash"* ]] ||
        fail "unwritable folder, writable old file, no trash: $text"

    # Written and entered, but not listed: the folder's own sync cannot be had, the data's can.
    new_folder
    chmod 733 "$folder"
    convert_in "$folder" "${as_user[@]}"
    check_run "folder that cannot be listed" "$folder" completes "$text"

    # A pipe with nothing at its other end would hang an open that waits for a writer.
    new_folder
    rm "$folder/pellamor.gvl"
    mkfifo "$folder/pellamor.gvl"
    start_in "$folder"
    press_return_in "$wid"
    pressed=$(date +%s%N)
    box=$(window_named 'Cannot Find Required File') || fail "pipe as source: no missing-file box"
    waited=$((($(date +%s%N) - pressed) / 1000000))
    # At once, to a user: a second, times the headroom.
    [ $waited -le $((1000 * headroom)) ] || fail "pipe as source: the box took $waited ms"
    press_return_in "$box"
    wait_end
    [ "$status" -eq 1 ] || fail "pipe as source: status $status"
    [ ! -e "$folder/pellamor.ntr" ] || fail "pipe as source: a target appeared"
    echo "pipe as source: the missing-file box after $waited ms, status 1"
    ;;
disk)
    new_folder
    disk="$work/disk"
    mkdir "$disk"
    # Room for the source and about half the target.
    if mount -t tmpfs -o size=$((64 * records + 1700000)) tmpfs "$disk" 2>/dev/null; then
        trap 'umount "$disk"; cleanup' EXIT
        mv "$folder/pellamor.gvl" "$disk/"
        convert_in "$disk"
        check_run "full disk (tmpfs)" "$disk" fails "$text"
    else
        convert_in "$folder" bash -c 'trap "" XFSZ; ulimit -f 1700; exec "$0"'
        check_run "full disk (file-size limit: no tmpfs here)" "$folder" fails "$text"
    fi
    [[ $text == *"No space left on device"* || $text == *"File too large"* ]] ||
        fail "full disk: the box does not say why: $text"
    ;;
window)
    # Each block write takes 0.3 s, so that the run lasts long enough to act in its middle.
    slow_disk() {
        slow=(strace -D -f --seccomp-bpf -qq -o /dev/null -e trace=write -P @PARTIAL@
            -P @PARTIALNAME@ -e inject=write:delay_enter=300000)
    }
    mid_run() {
        local folder=$1
        wait_for writing_in "$folder" || fail "the run did not start"
        kill -0 "$app" 2>/dev/null || fail "the run ended before the action"
    }
    for action in cancel close; do
        new_folder
        slow_disk "$folder"
        start_in "$folder" "${slow[@]}"
        press_return_in "$wid"
        mid_run "$folder"
        if [ $action = cancel ]; then
            click_cancel
        else
            focus "$wid"
            xdotool key --clearmodifiers alt+F4
        fi
        ends_by_itself || fail "$action mid-run: the program did not end at once"
        wait_end
        [ "$status" -eq 0 ] || fail "$action mid-run: status $status"
        kept=$(check_target "$fixture" "$folder/pellamor.ntr" prefix) || fail "$action: $kept"
        no_partial_left "$folder" "$action mid-run"
        [ "$kept" -lt "$records" ] || fail "$action mid-run: all records were converted"
        echo "$action mid-run: ended without a box, status 0, $kept whole records"
    done

    new_folder
    slow_disk "$folder"
    start_in "$folder" "${slow[@]}"
    press_return_in "$wid"
    mid_run "$folder"
    click_ok
    box=$(window_named Pellamor_convert) || fail "second OK: no completion box"
    text=$(box_text "$box")
    press_return_in "$box"
    wait_end
    check_run "second OK mid-run" "$folder" completes "$text"
    ;;
*)
    fail "unknown group $group"
    ;;
esac

case $group in write | read | sync | disk | folder)
    [ $abnormal -gt 0 ] || fail "no run of $group ended abnormally"
    ;;
esac
echo "fault suite, $group: $runs runs, $abnormal abnormal ends, all records whole"
