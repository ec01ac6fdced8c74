#!/usr/bin/env python3
"""Finishes a stripped Windows program for its release.

objcopy and strip write a build time into the PE header (SOURCE_DATE_EPOCH, or the clock):
it is set back to none, as the linker left it, so that the program tells nothing of when it
was made.

Then the program is padded to a multiple of 8 bytes and its PE checksum set, as Authenticode
signing would: a signature is appended at an 8-byte boundary and the checksum set, and
osslsigncode's remove-signature leaves both. Prepared so, a signed program gives back exactly
these bytes when its signature is removed, and anyone can check a signed release against a
build of their own.

Usage: pe_finish_for_release.py PROGRAM.exe"""
import struct, sys


def finish(path):
    data = bytearray(open(path, 'rb').read())
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        sys.exit(f'{path}: not a PE program')
    struct.pack_into('<I', data, pe + 8, 0)  # the COFF header's TimeDateStamp
    data += b'\0' * (-len(data) % 8)
    at = pe + 24 + 64  # the optional header's CheckSum, at the same place in PE32 and PE32+
    struct.pack_into('<I', data, at, 0)
    total = 0
    for i in range(0, len(data) - 1, 2):
        total += data[i] | data[i + 1] << 8
        total = (total & 0xffff) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xffff) + (total >> 16)
    total = (total & 0xffff) + (total >> 16)
    struct.pack_into('<I', data, at, (total & 0xffff) + len(data))
    open(path, 'wb').write(data)


finish(sys.argv[1])
