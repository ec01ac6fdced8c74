#!/usr/bin/env bash
# scripts/setup run by a user who is not root, on a machine without sudo, where a package is
# missing (one of another architecture too): it says which packages are missing and what to
# run as root, the architecture added first, and ends with status 1, without trying sudo or
# apt. Run as root, the test takes an unprivileged user's identity for it (setpriv).
# Usage: setup_without_root.sh SOURCE_FOLDER
set -euo pipefail

source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The system's commands, but sudo: a PATH of links to all the others.
mkdir "$work/bin"
for command in /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
    name=$(basename "$command")
    [ "$name" != sudo ] && [ ! -e "$work/bin/$name" ] && ln -s "$command" "$work/bin/$name"
done
cp "$source/scripts/setup" "$work/setup"
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
missing=pellamor-test-no-such-package
other=pellamor-test-no-such-package-either:armhf
status=0
"${as_user[@]}" env PATH="$work/bin" HOME="$work" bash "$work/setup" "$missing" "$other" >"$work/out" 2>&1 ||
    status=$?
said=$(cat "$work/out")
fail() { echo "FAIL: $*; it said: $said" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "status $status, not 1"
grep -q "^scripts/setup: these packages are missing: .*$missing" "$work/out" || fail "the missing packages are not named"
grep -q 'As root, run:' "$work/out" || fail "it does not say what to run as root"
dpkg --print-foreign-architectures | grep -qx armhf ||
    grep -qx '    dpkg --add-architecture armhf' "$work/out" || fail "the architecture to add is not named"
grep -q "^    apt-get update && apt-get install --no-install-recommends .*$missing $other\$" "$work/out" ||
    fail "the install command is not given"
! grep -qi 'command not found' "$work/out" || fail "it ran a command that is not there"
echo "scripts/setup without root or sudo: status 1, and says:"
echo "$said"
