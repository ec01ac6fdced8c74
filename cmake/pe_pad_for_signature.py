#!/usr/bin/env python3
"""Pads a Windows program to a multiple of 8 bytes and sets its PE checksum, as Authenticode
signing would: a signature is appended at an 8-byte boundary and the checksum set, and
osslsigncode's remove-signature leaves both. Prepared so, a signed program gives back exactly
these bytes when its signature is removed, and anyone can check a signed release against a
build of their own. Usage: pe_pad_for_signature.py PROGRAM.exe"""
import struct, sys
def fix(path):
    data = bytearray(open(path, 'rb').read())
    data += b'\0' * (-len(data) % 8)
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    at = pe + 24 + 64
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
fix(sys.argv[1])
