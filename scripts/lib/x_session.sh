# Sourced by the tests and the benchmarks that drive the real program: a private Xvfb with
# openbox, and the helpers that start the program, press keys and read what its message boxes
# say. The caller sets `program` and may set `screen_w` and `screen_h` before sourcing.
# Checking a target and clicking a button take the reference tool of the native build
# (pellamor_reference), whose path is in PELLAMOR_REFERENCE.

program=$(realpath "$program")
# No session bus for the program: where dbus-x11 is installed, libdbus would otherwise launch
# one of its own (dbus-launch --autolaunch) whose daemon outlives the program. An address
# that names no transport makes every connection fail at once instead.
export DBUS_SESSION_BUS_ADDRESS=disabled:
work=$(mktemp -d)
chmod 755 "$work"  # a run as an unprivileged user must reach its folder
# A home data folder of the run's own, so that an old pellamor.ntr the program moves to the
# desktop's trash lands in $XDG_DATA_HOME/Trash here, not in the caller's.
export XDG_DATA_HOME=$work/data
mkdir "$XDG_DATA_HOME"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# What a user must see within a time is checked against that time times this headroom, for
# a busy machine of two cores.
headroom=5

reference() {
    [ -x "${PELLAMOR_REFERENCE:-}" ] ||
        fail "PELLAMOR_REFERENCE names no reference tool (the native build's pellamor_reference)"
    "$PELLAMOR_REFERENCE" "$@"
}

# Waits up to 20 s for a command to succeed.
wait_for() {
    local deadline=$((SECONDS + 20))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.02
    done
}

screen_w=${screen_w:-1024} screen_h=${screen_h:-768}
# A display number of its own, picked at random far above those that servers pick for
# themselves: with the lowest free number, tests that start and end side by side were seen
# to lose their display now and then.
for try in 1 2 3 4 5; do
    display=$((1000 + RANDOM % 30000))
    exec 3<> <(:)
    Xvfb ":$display" -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp \
        >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    if read -r -t 20 display <&3; then break; fi
    kill "$xvfb" 2>/dev/null || true
    display=
done
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
pids+=("$xvfb")
export DISPLAY=":$display"
# Under a heavy load openbox has been seen to find no display at its first try, on a server
# that had said it was ready; it gets a few.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
for try in 1 2 3; do
    openbox >"$work/openbox.log" 2>&1 &
    wm=$!
    pids+=("$wm")
    deadline=$((SECONDS + 20))
    until wm_ready || ! kill -0 "$wm" 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.02; done
    wm_ready && break
    sleep 0.2
done
wm_ready || fail "no window manager: $(cat "$work/openbox.log"); Xvfb: $(cat "$work/xvfb.log")"

title='Pellamor.gvl to Pellamor.ntr Conversion Utility'

# Starts the program in a folder and waits for its window; sets $app and $wid. Any further
# arguments are a command put before the program, such as a tracer; the program's own are
# those in the array program_args, when set.
start_in() {
    start_only "$@"
    wid=$(window_named "$title") || fail "the window did not open"
}
# The same without waiting for the window. In the arguments before the program, @PARTIAL@
# stands for the path of the partial file the program writes its new file under until it is
# whole, and @PARTIALNAME@ for its name in the folder: it names the process, which keeps the id of the shell that starts it where the
# arguments exec the program in place (as strace -D does).
start_only() {
    local folder=$1
    shift
    (cd "$folder" && name="pellamor.ntr.partial-$BASHPID" && set -- "${@//@PARTIAL@/$PWD/$name}" &&
        exec "${@//@PARTIALNAME@/$name}" "$program" ${program_args[@]+"${program_args[@]}"}) \
        >"$work/app.log" 2>&1 &
    app=$!
    pids+=($app)
}

# Whether a run in FOLDER is writing its new file: a partial file there holds bytes.
writing_in() {
    local file
    for file in "$1"/pellamor.ntr.partial-*; do [ -s "$file" ] && return 0; done
    return 1
}
# The bytes of the partial file in FOLDER; 0 where there is none.
partial_bytes() {
    local file
    for file in "$1"/pellamor.ntr.partial-*; do [ -f "$file" ] && stat -c %s "$file" && return; done
    echo 0
}
# Fails when a partial file is left in FOLDER; LABEL names the case.
no_partial_left() {
    local file
    for file in "$1"/pellamor.ntr.partial-*; do
        [ ! -e "$file" ] || fail "$2: a partial file was left: $file"
    done
}

# Prints a window's outer frame as "x y width height".
frame_of() {
    local wid=$1 x y w h l r t b
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$wid" | awk '/Width:/ {print $2}')
    h=$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')
    read -r l r t b < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

# Whether a window's outer frame is centred on the screen, to within the rounding to pixels.
centred() {
    local fx fy fw fh
    read -r fx fy fw fh < <(frame_of "$1")
    awk -v x="$fx" -v y="$fy" -v w="$fw" -v h="$fh" -v sw=$screen_w -v sh=$screen_h \
        'BEGIN { dx = x - (sw - w) / 2; dy = y - (sh - h) / 2;
                 exit !(dx <= 0.5 && dx >= -0.5 && dy <= 0.5 && dy >= -0.5) }'
}

# Gives a window the focus and waits until it has it.
focus() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    wait_for sh -c "[ \"\$(xdotool getactivewindow)\" = $1 ]" || fail "window $1 never got the focus"
}

press_return_in() {
    focus "$1"
    xdotool key --clearmodifiers Return
}

# Waits for a visible window with exactly this title and prints its id. A search that meets
# a window going away as it walks the windows ends with an X error (BadWindow), as Wine's
# short-lived windows at a program's start were seen to cause: it is made again.
window_named() {
    wait_for found_window "$1" || return 1
    echo "$found"
}
found_window() {  # sets $found, in this shell, to the first window titled $1
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$found" ]
}

# Prints the text of a message box: Ctrl+C copies it, with its title, to the clipboard. A
# marker put there first, and seen there, keeps an earlier box's text from being read.
box_text() {
    local marker="no box text $RANDOM$RANDOM"
    focus "$1"
    printf '%s' "$marker" | xclip -selection clipboard
    wait_for sh -c "[ \"\$(xclip -o -selection clipboard)\" = '$marker' ]" ||
        fail "the clipboard does not work"
    xdotool key --clearmodifiers ctrl+c
    wait_for sh -c "xclip -o -selection clipboard | grep -qv '^$marker\$'" ||
        fail "the box gave no text"
    xclip -o -selection clipboard
}

# Whether some client owns the X selection NAME, such as CLIPBOARD_MANAGER.
selection_owned() {
    python3 - "$1" <<'EOF'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
display = x11.XOpenDisplay(None)
atom = x11.XInternAtom(display, sys.argv[1].encode(), 0) if display else 0
sys.exit(0 if atom and x11.XGetSelectionOwner(display, atom) else 1)
EOF
}

# Waits for the program to end; sets $status.
wait_end() {
    status=0
    wait "$app" || status=$?
}

ended_with() {
    wait_end
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# Clicks at a point of the window's client area. (xdotool's own window geometry is off by
# the frame's title bar under openbox; xwininfo's is not.)
click_at() {
    local x y
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
    xdotool mousemove --sync $((x + $1)) $((y + $2)) click 1
}
# At the centre of a button, as the layout table places it at 96 dpi.
click_button() {
    local x y
    read -r x y < <(reference centre "$1" 96) || fail "no button $1"
    click_at "$x" "$y"
}
click_cancel() { click_button Command2; }
click_ok() { click_button Command1; }

# Checks a target against the reference conversion of its source: its length is a whole
# number of records, each equal to the matching source record converted. With "all" it
# must hold every record of the source. Prints the number of records, or what is wrong.
check_target() { reference check "$1" "$2" "$3"; }

# The names of the visible windows, for a failure's message.
visible_windows() {
    local id
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        echo -n "\"$(xdotool getwindowname "$id" 2>/dev/null)\" "
    done
}

# Presses Return in the program's window, answers the completion box and checks that the
# program ended with status 0 and that TARGET is the whole conversion of SOURCE; LABEL names
# the case in a failure.
converts_completely() {
    local label=$1 source=$2 target=$3 box
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) ||
        fail "$label: no completion box; windows: $(visible_windows); output: $(cat "$work/app.log")"
    press_return_in "$box"
    ended_with 0
    check_target "$source" "$target" all >/dev/null ||
        fail "$label: $target is not the conversion of $source"
    no_partial_left "$(dirname "$target")" "$label"
}

# Unmounts a FUSE file system, whichever FUSE's tools are installed.
fuse_unmount() {
    fusermount -u "$1" 2>/dev/null || fusermount3 -u "$1" 2>/dev/null || umount "$1"
}
