#!/usr/bin/env bash
# The packages in dist/ as users get them: the Debian package passes lintian without errors
# and without a hardening tag, declares what it needs, its program passes hardening-check and
# has no RPATH, its debug symbols are in the -dbgsym package beside it, and its unpacked
# program converts the sample under its own Xvfb; its desktop entry is valid, ties to the
# window and is offered for the old database's file type, which its MIME type gives
# Pellamor.gvl in any case and no other *.gvl file, and its icon is in the theme at every
# size (desktop_entry.sh). Each Windows zip, x64 and
# x86, holds the program for its processor and a README.txt with Windows line ends that
# names it, the program's debug symbols lie beside the zip under the name its debug link
# gives, and its unpacked program converts the sample under Wine's side for it (and the x86
# one on 64-bit Windows too); signed with a throwaway key, it checks, runs, and gives back its
# unsigned bytes. Return converts, the target's bytes are exact, status 0. SHA256SUMS lists
# and checks every file; the build record names its commit.
# Usage: packages.sh DIST SAMPLE.gvl WINE64 PREFIX64 WINE32 PREFIX32, the Wine loaders and
# prefixes for the 64-bit and the 32-bit program
set -euo pipefail

dist=$(realpath "$1")
sample=$(realpath "$2")
wine64=$3 prefix64=$4 wine32=$5 prefix32=$6
deb=$(ls "$dist"/pellamor-gvl2ntr_*_amd64.deb)
ddeb=$(ls "$dist"/pellamor-gvl2ntr-dbgsym_*_amd64.ddeb)
program=/bin/true  # each case below names the program it runs
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"

# lintian says "E:" for an error; warnings are for the packager to read, but no hardening tag.
lintian --display-info --suppress-tags initial-upload-closes-no-bugs "$deb" |
    tee "$work/lintian.txt"
! grep -q '^E:' "$work/lintian.txt" || fail "lintian found errors in $deb"
! grep -q 'hardening' "$work/lintian.txt" || fail "lintian finds the program not hardened"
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
    converts_completely "$label" "$sample" "$work/data/pellamor.ntr"
    echo "$label: converted the sample, status 0"
}

dpkg-deb -x "$deb" "$work/deb"
[ -f "$work/deb/usr/share/man/man1/Pellamor_GVL2NTR.1.gz" ] || fail "the package has no manual"
linux_program=$work/deb/usr/bin/Pellamor_GVL2NTR
# Debian 12's own start-up files (crt1.o, crti.o) carry no CET note, so that no program
# linked on it can show control-flow protection; that one check is left out.
hardening-check --nocfprotection "$linux_program" || fail "hardening-check: the program is not hardened"
! readelf -d "$linux_program" | grep -qE 'RPATH|RUNPATH' || fail "the program has an RPATH"
build_id=$(readelf -n "$linux_program" | awk '/Build ID/ {print $3}')
dpkg-deb -x "$ddeb" "$work/ddeb"
[ -f "$work/ddeb/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
    fail "the -dbgsym package has no symbols for build id $build_id"
converts "unpacked .deb" "$work/deb/usr/bin/Pellamor_GVL2NTR"

# The desktop entry is valid and ties to the running window, the icon is in the theme at
# every size, --version answers without a display (desktop_entry.sh); and with the package's
# shared data alone a file manager finds the type of a Pellamor.gvl and the utility as the
# program that opens it ("Open With"), which starts it with the file, so in the file's folder.
"$(dirname "$0")/desktop_entry.sh" "$work/deb"
share=$work/deb/usr/share
update-mime-database "$share/mime"
update-desktop-database "$share/applications"
head -c 64 /dev/zero >"$work/Pellamor.gvl"
type=$(XDG_DATA_DIRS=$share XDG_DATA_HOME=$work/nothing XDG_CONFIG_HOME=$work/nothing \
    XDG_CONFIG_DIRS=$work/nothing xdg-mime query filetype "$work/Pellamor.gvl")
[ "$type" = application/x-pellamor-gvl ] || fail "a Pellamor.gvl is of type $type"
# A backup's *.gvl is not offered the program, in whatever case: the program converts only a
# Pellamor.gvl. xdg-mime answers from the name alone for an empty file.
for other in backup.gvl PELLAMOR.GVL; do
    : >"$work/$other"
    other_type=$(XDG_DATA_DIRS=$share XDG_DATA_HOME=$work/nothing XDG_CONFIG_HOME=$work/nothing \
        XDG_CONFIG_DIRS=$work/nothing xdg-mime query filetype "$work/$other")
    case $other in
        backup.gvl) [ "$other_type" != application/x-pellamor-gvl ] ||
            fail "a backup.gvl is offered the program" ;;
        *) [ "$other_type" = application/x-pellamor-gvl ] || fail "a $other is of type $other_type" ;;
    esac
done
default=$(XDG_DATA_DIRS=$share XDG_DATA_HOME=$work/nothing XDG_CONFIG_HOME=$work/nothing \
    XDG_CONFIG_DIRS=$work/nothing xdg-mime query default "$type" 2>/dev/null)
[ "$default" = pellamor-gvl2ntr.desktop ] || fail "a Pellamor.gvl opens with: $default"
echo "desktop entry valid; a Pellamor.gvl is $type and opens with $default"

# The throwaway key that each Windows program is signed with below, as a release is signed.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 1 -subj "/CN=Pellamor_GVL2NTR test signer" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/key.p12" \
    -passout pass:throwaway

# The zip for ARCH (x64 or x86), its program run by WINE in the Wine prefix PREFIX.
windows_zip() {
    local arch=$1 wine=$2 zip folder=$work/zip-$1 triplet machine built_for stamp link
    export WINEPREFIX=$3
    case $arch in
        x64) triplet=x86_64-w64-mingw32 machine=i386:x86-64 ;;
        x86) triplet=i686-w64-mingw32 machine=i386 ;;
    esac
    zip=$(ls "$dist"/Pellamor_GVL2NTR-*-windows-$arch.zip)
    mkdir "$folder"
    (cd "$folder" && unzip -q "$zip")
    [ "$(ls "$folder" | sort | tr '\n' ' ')" = "Pellamor_GVL2NTR.exe README.txt " ] ||
        fail "the $arch zip holds: $(ls "$folder")"
    # The 64-bit tools read both kinds of program.
    built_for=$(x86_64-w64-mingw32-objdump -f "$folder/Pellamor_GVL2NTR.exe" |
        sed -n 's/^architecture: \([^,]*\),.*/\1/p')
    [ "$built_for" = "$machine" ] || fail "the $arch zip's program is for $built_for"
    stamp=$(x86_64-w64-mingw32-objdump -p "$folder/Pellamor_GVL2NTR.exe" | awk -F'\t+' '/^Time\/Date/ {print $2}')
    [[ $stamp == *1970* ]] || fail "the $arch zip's program carries a build time: $stamp"
    [ "$(grep -c $'\r$' "$folder/README.txt")" -eq "$(wc -l <"$folder/README.txt")" ] ||
        fail "the $arch zip's README.txt does not end its lines with CR LF"
    grep -q "from the windows-$arch zip" "$folder/README.txt" ||
        fail "the $arch zip's README.txt does not say which program it goes with"
    # The debug link: the symbols' file name, then its CRC.
    "$triplet-objcopy" --dump-section .gnu_debuglink="$work/debuglink" \
        "$folder/Pellamor_GVL2NTR.exe" "$work/linked.exe" || fail "the $arch program has no debug link"
    link=$(strings -n 4 "$work/debuglink" | head -n 1)
    [ -n "$link" ] && [ -f "$dist/$link" ] || fail "no debug symbols beside the $arch zip for its program"
    converts "unzipped $arch .exe under Wine" "$wine" "$folder/Pellamor_GVL2NTR.exe"

    # Signed: the signature checks, the signed program runs, and without its signature it is
    # the unsigned program again, byte for byte.
    cp "$folder/Pellamor_GVL2NTR.exe" "$work/signed-$arch.exe"
    PELLAMOR_SIGN_PKCS12=$work/key.p12 PELLAMOR_SIGN_PASSWORD=throwaway \
        "$(dirname "$0")/../../../scripts/sign-windows" "$work/signed-$arch.exe"
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed-$arch.exe" >"$work/verify.txt" 2>&1 ||
        fail "the $arch program's signature does not check: $(cat "$work/verify.txt")"
    grep -E 'Message digest algorithm|Signature verification' "$work/verify.txt"
    osslsigncode remove-signature -in "$work/signed-$arch.exe" -out "$work/unsigned-$arch.exe" >/dev/null
    cmp "$work/unsigned-$arch.exe" "$folder/Pellamor_GVL2NTR.exe" ||
        fail "without its signature, the signed $arch program is not the unsigned one"
    converts "signed $arch .exe under Wine" "$wine" "$work/signed-$arch.exe"
    echo "$arch program signed with a throwaway key, checked and unsigned to the same bytes"
}
windows_zip x64 "$wine64" "$prefix64"
windows_zip x86 "$wine32" "$prefix32"
# And the 32-bit program on 64-bit Windows, where a user who took the x86 zip runs it.
WINEPREFIX=$prefix64 converts "unzipped x86 .exe on 64-bit Windows" "$wine64" \
    "$work/zip-x86/Pellamor_GVL2NTR.exe"

# Every file made is in SHA256SUMS, and checks.
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "dist/SHA256SUMS does not check"
[ "$(awk '{print $2}' "$dist/SHA256SUMS" | sort | tr '\n' ' ')" = "$(ls "$dist" | grep -vx SHA256SUMS | sort | tr '\n' ' ')" ] ||
    fail "dist/SHA256SUMS does not list every file"
grep -q '^Source-Commit: [0-9a-f]' "$dist"/*.buildinfo || fail "the build record names no commit"
echo "SHA256SUMS lists and checks every file; the build record names its commit"

