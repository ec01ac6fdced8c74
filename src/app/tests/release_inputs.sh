#!/usr/bin/env bash
# The build record and the signing of a release, as a packager meets them: the packages made
# once more from a copy of the source, with an extra compiler flag and a compiler of another
# name, and signed with a throwaway key whose password is handed to scripts/package as a
# packager hands it. The record then differs from the first packaging's in those inputs and
# nowhere else; no compiler that the build started, nor any process above it, had the
# password or its file's name in its environment; each
# signed program's signature checks; SHA256SUMS checks the files as shipped.
# Usage: release_inputs.sh DIST, the first packaging's dist/
set -euo pipefail

first=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/pellamor-release.XXXXXX)
trap 'rm -rf "$work"' EXIT
copy=$work/source
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 1 -subj "/CN=Pellamor_GVL2NTR test signer" 2>/dev/null
# A password as users choose them, with a blank, quotes, a dollar, a backslash and a dash.
password="-throw \"away\" \$pa'ss\\ $RANDOM$RANDOM"
printf '%s' "$password" >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/key.p12" \
    -passout "file:$work/password"
# A compiler that notes its own environment and those of every process above it (the build's
# make, cmake, the packaging script), then compiles as g++ does.
cat >"$work/c++" <<'SCRIPT'
#!/bin/sh
pid=$$
while [ "$pid" -gt 1 ]; do
    tr '\0' '\n' <"/proc/$pid/environ" >>"$COMPILER_LOG" 2>/dev/null || true
    pid=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 1)
done
exec g++ "$@"
SCRIPT
chmod +x "$work/c++"

flag=-DPELLAMOR_RECORD_CHECK
(cd "$copy" &&
    PELLAMOR_SOURCE_COMMIT=$(awk '/^Source-Commit:/ {print $2}' "$first"/*.buildinfo) \
    SOURCE_DATE_EPOCH=$(awk '/^Source-Date-Epoch:/ {print $2}' "$first"/*.buildinfo) \
    CXX=$work/c++ CXXFLAGS=$flag PELLAMOR_SIGN_PKCS12=$work/key.p12 \
    COMPILER_LOG=$work/compiler-environments PELLAMOR_SIGN_PASSWORD=$password \
    scripts/package >"$work/package.log" 2>&1) ||
    fail "scripts/package: $(tail -n 20 "$work/package.log")"

# The password reached no compiler, nor any process above one, by value or by file.
[ -s "$work/compiler-environments" ] || fail "the build started no compiler of the given name"
! grep -qF -- "$password" "$work/compiler-environments" ||
    fail "a compiler or a process above it had the key's password in its environment"
! grep -q '^PELLAMOR_SIGN_PASSWORD' "$work/compiler-environments" ||
    fail "a compiler or a process above it had PELLAMOR_SIGN_PASSWORD(_FILE) in its environment"

# The records: the given compiler and flag stand in the second, and the rest is the same.
record=$(ls "$copy"/dist/*.buildinfo)
grep -qx " CXXFLAGS=\"$flag\"" "$record" || fail "the record does not show CXXFLAGS: $(cat "$record")"
grep -qx " CXX=\"$work/c++\"" "$record" || fail "the record does not show CXX"
cmp -s "$first"/*.buildinfo "$record" && fail "two packagings with other flags give one record"
without_environment() { awk '/^Environment:/ {skip = 1; next} /^[^ ]/ {skip = 0} !skip' "$1"; }
diff <(without_environment "$first"/*.buildinfo) <(without_environment "$record") >"$work/rest.diff" ||
    fail "the records differ beyond the environment: $(cat "$work/rest.diff")"
echo "the build records' environments, without and with the extra inputs:"
paste <(awk '/^Environment:/ {f = 1; print; next} /^[^ ]/ {f = 0} f' "$first"/*.buildinfo) \
    <(awk '/^Environment:/ {f = 1; print; next} /^[^ ]/ {f = 0} f' "$record") | expand -t 48

# Signed as shipped: each program checks, and SHA256SUMS checks every file.
for zip in "$copy"/dist/*.zip; do
    rm -rf "$work/unzipped"
    mkdir "$work/unzipped"
    (cd "$work/unzipped" && unzip -q "$zip")
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/unzipped/Pellamor_GVL2NTR.exe" \
        >"$work/verify.txt" 2>&1 || fail "$(basename "$zip"): the signature does not check"
done
(cd "$copy/dist" && sha256sum --quiet -c SHA256SUMS) || fail "a signed release's SHA256SUMS does not check"
echo "release inputs: the record names the compiler and its flags, the password reached no compiler, the signed programs and SHA256SUMS check: ok"
