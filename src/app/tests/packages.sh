#!/usr/bin/env bash
# The packages in dist/ as users get them: the Debian package passes lintian without errors,
# declares what it needs, and its unpacked program converts the sample under its own Xvfb; the
# Windows zip holds the program and a README.txt with Windows line ends, and its unpacked
# program converts the sample under Wine. Return converts, the target's bytes are exact,
# status 0.
# Usage: packages.sh DIST SAMPLE.gvl WINE (WINEPREFIX set by the caller)
set -euo pipefail

dist=$(realpath "$1")
sample=$(realpath "$2")
wine=$3
deb=$(ls "$dist"/pellamor-gvl2ntr_*_amd64.deb)
zip=$(ls "$dist"/Pellamor_GVL2NTR-*-windows-x64.zip)
program=/bin/true  # each case below names the program it runs
source "$(dirname "$0")/x_session.sh"

# lintian says "E:" for an error; warnings are for the packager to read.
lintian --suppress-tags initial-upload-closes-no-bugs "$deb" | tee "$work/lintian.txt"
! grep -q '^E:' "$work/lintian.txt" || fail "lintian found errors in $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 fonts-liberation; do
    [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
done

# Runs PROGRAM (after a launcher, if any) on the sample, presses Return at the window and at
# the completion box, and checks the target and the status.
converts() {
    local label=$1 box
    shift
    rm -rf "$work/data"
    mkdir "$work/data"
    cp "$sample" "$work/data/pellamor.gvl"
    program=$(realpath "${@: -1}")
    start_in "$work/data" "${@:1:$#-1}"
    press_return_in "$wid"
    box=$(window_named Pellamor_convert) || fail "$label: no completion box"
    press_return_in "$box"
    ended_with 0
    check_target "$sample" "$work/data/pellamor.ntr" all >/dev/null ||
        fail "$label: pellamor.ntr is not the conversion of the sample"
    echo "$label: converted the sample, status 0"
}

dpkg-deb -x "$deb" "$work/deb"
[ -f "$work/deb/usr/share/man/man1/Pellamor_GVL2NTR.1.gz" ] || fail "the package has no manual"
converts "unpacked .deb" "$work/deb/usr/bin/Pellamor_GVL2NTR"

mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
[ "$(ls "$work/zip" | sort | tr '\n' ' ')" = "Pellamor_GVL2NTR.exe README.txt " ] ||
    fail "the zip holds: $(ls "$work/zip")"
[ "$(grep -c $'\r$' "$work/zip/README.txt")" -eq "$(wc -l <"$work/zip/README.txt")" ] ||
    fail "README.txt does not end its lines with CR LF"
converts "unzipped .exe under Wine" "$wine" "$work/zip/Pellamor_GVL2NTR.exe"
