#!/usr/bin/python3
"""A folder seen through FUSE with its reads slowed, as a slow network share delivers them:
every read request waits DELAY seconds (0.25 unless told) for each 128 KiB it asks for.
Everything else passes straight through to the folder beneath.

Usage: slow_share.py FOLDER MOUNTPOINT [DELAY]   (runs until unmounted: fusermount -u)
"""
import os
import sys
import time

from fusepy import FUSE

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "app",
                                "tests"))
from passthrough import Passthrough  # noqa: E402


class SlowShare(Passthrough):
    def __init__(self, root, delay):
        super().__init__(root)
        self.delay = delay

    def read(self, path, size, offset, fh):
        time.sleep(self.delay * max(1.0, size / (128 * 1024)))
        return super().read(path, size, offset, fh)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    delay = float(sys.argv[3]) if len(sys.argv) == 4 else 0.25
    FUSE(SlowShare(sys.argv[1], delay), sys.argv[2], foreground=True)
