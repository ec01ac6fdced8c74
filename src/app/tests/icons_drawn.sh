#!/usr/bin/env bash
# Every icon file in src/app is what scripts/make-icon draws now: none was edited by hand,
# and none was left behind when the drawing changed.
# Usage: icons_drawn.sh SOURCE_FOLDER
set -euo pipefail

source=$1
drawn=$(mktemp -d)
trap 'rm -rf "$drawn"' EXIT
"$source/scripts/make-icon" "$drawn"
made=$(cd "$drawn" && find . -type f | sed 's|^\./||' | sort)
kept=$(cd "$source/src/app" && find Pellamor.ico icons -type f | sort)
[ "$made" = "$kept" ] ||
    { echo "FAIL: src/app holds the icon files $kept; scripts/make-icon makes $made"; exit 1; }
for file in $made; do
    cmp -s "$drawn/$file" "$source/src/app/$file" ||
        { echo "FAIL: src/app/$file is not what scripts/make-icon draws; run it"; exit 1; }
done
echo "the icons are scripts/make-icon's: $(echo $made)"
