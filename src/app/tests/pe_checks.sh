#!/usr/bin/env bash
# The Windows program as Windows users need it built: it imports only DLLs that Windows loads
# from System32 (the compiler's runtime is linked in), its PE header asks for ASLR (with high
# entropy where it is 64-bit; large address aware where it is 32-bit), DEP and
# terminal-server awareness and carries no build time,
# its code has the stack protector and fortified functions, and it narrows the DLL search to
# System32 at start.
# Usage: pe_checks.sh OBJDUMP PROGRAM.exe   (the program as built, with its symbols)
set -euo pipefail

objdump=$1
program=$2
fail() { echo "FAIL: $*"; exit 1; }

headers=$("$objdump" -p "$program")
imports=$(awk '/DLL Name:/ {print $3}' <<<"$headers")
[ -n "$imports" ] || fail "no import table read from $program"
for dll in $imports; do
    case ${dll^^} in
    KERNEL32.DLL | USER32.DLL | GDI32.DLL | COMCTL32.DLL | MSVCRT.DLL | ADVAPI32.DLL) ;;
    *) fail "$program imports $dll, which Windows does not load from System32" ;;
    esac
done
# High-entropy ASLR exists for 64-bit programs (PE32+) only; a 32-bit one (PE32) is large
# address aware instead, so that it has 4 GB on 64-bit Windows.
flags="DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE"
if grep -qE '^Magic[[:space:]]+020b' <<<"$headers"; then
    flags="$flags HIGH_ENTROPY_VA"
else
    grep -q 'large address aware' <<<"$headers" || fail "the 32-bit program is not large address aware"
fi
for flag in $flags; do
    grep -qw "$flag" <<<"$headers" || fail "the PE header lacks $flag"
done
stamp=$(awk -F'\t+' '/^Time\/Date/ {print $2}' <<<"$headers")
[[ $stamp == *1970* ]] || fail "the PE header carries a build time: $stamp"

symbols=$("$objdump" -t "$program")
# 32-bit symbols carry a leading underscore of their own.
grep -qE "(^|[[:space:]])_?__stack_chk_fail$" <<<"$symbols" || fail "no stack protector in $program"
grep -qE '__([a-z]+_chk|chk_fail)$' <<<"$symbols" || fail "no fortified function in $program"
grep -qa SetDefaultDllDirectories "$program" || fail "the program does not narrow the DLL search"
echo "$(awk '/file format/ {print $NF}' <<<"$headers"): imports:" $imports "; PE header:" $flags \
    "no time stamp; stack protector, fortified functions, SetDefaultDllDirectories: ok"
