#!/usr/bin/env bash
# The Windows program needs no DLL of ours: it imports only DLLs that come with Windows.
# Usage: imports.sh OBJDUMP PROGRAM.exe
set -euo pipefail

imports=$("$1" -p "$2" | awk '/DLL Name:/ {print $3}')
[ -n "$imports" ] || { echo "FAIL: no import table read from $2"; exit 1; }
for dll in $imports; do
    case ${dll^^} in
    KERNEL32.DLL | USER32.DLL | GDI32.DLL | COMCTL32.DLL | MSVCRT.DLL) ;;
    *) echo "FAIL: $2 imports $dll, which is not part of Windows"; exit 1 ;;
    esac
done
echo "imports:" $imports
