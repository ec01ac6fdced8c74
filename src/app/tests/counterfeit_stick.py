#!/usr/bin/python3
"""A folder seen through FUSE as a counterfeit USB stick shows it: every write is taken and
kept, every sync succeeds, but reads of the new file (pellamor.ntr, under its partial name too)
give zeros from LIMIT bytes on, as a stick smaller than it claims gives back. Everything else passes straight through.

Usage: counterfeit_stick.py FOLDER MOUNTPOINT LIMIT   (runs until unmounted: fusermount -u)
"""
import sys

from fusepy import FUSE

from passthrough import Passthrough


class CounterfeitStick(Passthrough):
    def __init__(self, root, limit):
        super().__init__(root)
        self.limit = limit

    def read(self, path, size, offset, fh):
        data = super().read(path, size, offset, fh)
        if "pellamor.ntr" in path.lower() and offset + len(data) > self.limit:
            kept = max(0, self.limit - offset)
            data = data[:kept] + bytes(len(data) - kept)
        return data


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    FUSE(CounterfeitStick(sys.argv[1], int(sys.argv[3])), sys.argv[2], foreground=True)
