#!/usr/bin/env bash
# The program as a desktop meets it once installed (ROOT holds usr/bin and usr/share, as the
# unpacked .deb does; a build folder is installed into one first): its desktop entry passes
# desktop-file-validate, names the program in words for the menus and file managers (no
# underscore, which "Open With" takes for a mnemonic) and ties to the window: its
# StartupWMClass is the class in the WM_CLASS that the running window sets, by which docks
# match a window to its entry. Its icon is in the hicolor theme at every size docks and
# panels draw, each image of its folder's size, and as a scalable drawing; --version answers
# on stdout with no display at all.
# Usage: desktop_entry.sh ROOT | BUILD_FOLDER
set -euo pipefail

root=$1
program=/bin/true  # set below, once the root is known
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"
if [ -f "$root/CMakeCache.txt" ]; then
    DESTDIR=$work/root cmake --install "$root" --prefix /usr >/dev/null
    root=$work/root
fi
program=$(realpath "$root/usr/bin/Pellamor_GVL2NTR")
share=$root/usr/share
entry=$share/applications/pellamor-gvl2ntr.desktop

desktop-file-validate "$entry" || fail "desktop-file-validate finds fault with $entry"
value() { sed -n "s/^$1=//p" "$entry"; }
grep -qx 'NoDisplay=true' "$entry" || fail "the desktop entry shows in the menus"
grep -qx 'Exec=Pellamor_GVL2NTR %u' "$entry" || fail "the desktop entry does not pass the file's URI"
name=$(value Name)
[[ $name == *' '* && $name != *_* ]] || fail "the entry's Name= is not in words: '$name'"
for key in GenericName Comment Keywords; do
    [ -n "$(value $key)" ] || fail "the desktop entry has no $key="
done
echo "desktop entry valid: Name=$name"

# Each theme size, its image of that size; PNG's header gives width and height.
[ "$(value Icon)" = pellamor-gvl2ntr ] || fail "the desktop entry's icon is $(value Icon)"
for size in 16 24 32 48 64 128 256; do
    icon=$share/icons/hicolor/${size}x${size}/apps/pellamor-gvl2ntr.png
    [ -f "$icon" ] || fail "no $size px icon in the hicolor theme"
    read -r w h < <(od -An -tu1 -j16 -N8 "$icon" |
        awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8}')
    [ "$w $h" = "$size $size" ] || fail "the ${size}x$size icon is ${w}x$h"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/pellamor-gvl2ntr.svg" ||
    fail "no scalable icon in the hicolor theme"
echo "icon in the hicolor theme at 16 to 256 px and scalable"

status=0
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version) || status=$?
[ "$status" -eq 0 ] && [ "$version" = "Pellamor_GVL2NTR 1.00" ] ||
    fail "--version with no display: status $status, printed '$version'"
echo "--version with no display: $version"

# WM_CLASS(STRING) = "INSTANCE", "CLASS"
mkdir "$work/run"
start_in "$work/run"
class=$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ -n "$class" ] || fail "the window sets no WM_CLASS: $(xprop -id "$wid" WM_CLASS)"
[ "$(value StartupWMClass)" = "$class" ] ||
    fail "the entry's StartupWMClass '$(value StartupWMClass)' is not the window's class '$class'"
kill -TERM "$app"
ended_with 143
echo "the window's class $class is the entry's StartupWMClass"
