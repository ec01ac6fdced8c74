#!/usr/bin/env bash
# The Windows program under Wine while another program holds a file for a while, as a scanner,
# the indexer or a sync client does (file_holder.exe: opened without delete sharing), driven
# with real key presses: the new file held 200 ms once its writer has closed it; the old
# pellamor.ntr held 2.5 s across the start of the run; the old file held 200 ms from the new
# file's close on. Each run completes: the completion box, status 0, pellamor.ntr the exact
# conversion, the old bytes in the Recycle Bin (Wine's is the Unix side's trash,
# $XDG_DATA_HOME/Trash), no partial file or second name left. A hold of the new file past the
# program's waits (5 s) ends in a box that says where the new file is kept, status 1, and the
# old file in place.
# Usage: held_files_windows.sh WINE PROGRAM.exe HOLDER.exe BOX_TEXT.exe SOURCE.gvl (WINEPREFIX
# set by the caller); HELD_CASES="1 3" runs only those cases, as to compare two programs.
set -euo pipefail

wine=$1
program=$2
holder=$(realpath "$3")
box_reader=$(realpath "$4")
source_file=$5
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"

# Starts the holder in FOLDER with its arguments; its lines go to FOLDER.holder.
hold_in() {
    local folder=$1
    shift
    (cd "$folder" && exec "$wine" "$holder" "$@") >"$folder.holder" 2>&1 &
    holder_pid=$!
    pids+=("$holder_pid")
}

# A folder for case LABEL with the source and an old pellamor.ntr of its own, kept beside it
# as LABEL.old.
folder_for() {
    local folder="$work/$1"
    mkdir "$folder"
    cp "$source_file" "$folder/pellamor.gvl"
    head -c 5000 /dev/urandom >"$folder.old"
    cp "$folder.old" "$folder/pellamor.ntr"
    echo "$folder"
}

# Whether the trash holds the bytes of FILE.
in_trash() {
    local file
    for file in "$XDG_DATA_HOME"/Trash/files/*; do
        [ -f "$file" ] && cmp -s "$1" "$file" && return 0
    done
    return 1
}

# Neither a partial file nor the old file's second name is left in FOLDER.
nothing_left() {
    no_partial_left "$1" "$2"
    local file
    for file in "$1"/pellamor.ntr.old-*; do
        [ ! -e "$file" ] || fail "$2: the old file's second name was left: $file"
    done
}

# The holder held what it was to hold, and let it go.
holder_held() {
    wait "$holder_pid" || fail "$1: the holder failed: $(cat "$2.holder")"
    grep -q '^held ' "$2.holder" || fail "$1: nothing was held: $(cat "$2.holder")"
}

# The title and text of the program's box, a line each, read through Windows' own calls.
wine_box_text() {
    wait_for "$wine" "$box_reader" Pellamor_convert || fail "no box to read"
    "$wine" "$box_reader" Pellamor_convert | tr -d '\r'
}

# Runs case LABEL in FOLDER, the holder started already, to its completion box.
completes() {
    local label=$1 folder=$2 box text
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) ||
        fail "$label: no completion box; windows: $(visible_windows); output: $(cat "$work/app.log")"
    text=$(wine_box_text)
    case $text in *"has been created!"*) ;; *) fail "$label: the box said: $text" ;; esac
    press_return_in "$box"
    ended_with 0
    check_target "$source_file" "$folder/pellamor.ntr" all >/dev/null ||
        fail "$label: pellamor.ntr is not the conversion of the source"
    in_trash "$folder.old" || fail "$label: the old pellamor.ntr is not in the trash"
    nothing_left "$folder" "$label"
    holder_held "$label" "$folder"
}

wanted() { [[ " ${HELD_CASES:-1 2 3 4} " == *" $1 "* ]]; }

# 1. The new file held 200 ms after its writer closed it.
if wanted 1; then
folder=$(folder_for new_held)
hold_in "$folder" closed 'pellamor.ntr.partial-*' = 200
start_in "$folder" "$wine"
completes "new file held 200 ms" "$folder"
fi

# 2. The old file held 2.5 s across the start of the run.
if wanted 2; then
folder=$(folder_for old_held_at_start)
start_in "$folder" "$wine"
hold_in "$folder" now pellamor.ntr = 2500
wait_for grep -q '^held ' "$folder.holder" || fail "the old file was not held: $(cat "$folder.holder")"
completes "old file held 2.5 s across the start" "$folder"
fi

# 3. The old file held 200 ms from the new file's close on.
if wanted 3; then
folder=$(folder_for old_held_at_end)
hold_in "$folder" closed 'pellamor.ntr.partial-*' pellamor.ntr 200
start_in "$folder" "$wine"
completes "old file held 200 ms at the end" "$folder"
fi

# 4. The new file held past the waits: the box says where it is; the old file stays.
if wanted 4; then
folder=$(folder_for new_held_for_good)
hold_in "$folder" closed 'pellamor.ntr.partial-*' = 8000
start_in "$folder" "$wine"
press_return_in "$wid"
box=$(window_named Pellamor_convert) || fail "held for good: no box; output: $(cat "$work/app.log")"
text=$(wine_box_text)
kept=$(grep -o 'pellamor\.ntr\.partial-[0-9]*' <<<"$text" | head -n 1) ||
    fail "held for good: the box names no kept file: $text"
case $text in *"Cannot give the new file the name pellamor.ntr"*) ;; *) fail "held for good: $text" ;; esac
case $text in *..*) fail "held for good: a double period: $text" ;; esac
press_return_in "$box"
ended_with 1
cmp "$folder.old" "$folder/pellamor.ntr" || fail "held for good: the old file is not in place"
check_target "$source_file" "$folder/$kept" all >/dev/null ||
    fail "held for good: $kept is not the whole conversion"
holder_held "held for good" "$folder"
fi

echo "held files under Wine, cases ${HELD_CASES:-1 2 3 4} (1: the new file held 200 ms; 2, 3:" \
    "the old file held 2.5 s at the start, 200 ms at the end; 4: the new file held for good): ok"
