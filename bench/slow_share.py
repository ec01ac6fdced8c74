#!/usr/bin/python3
"""A folder seen through FUSE with its reads slowed, as a slow network share delivers them:
every read request waits DELAY seconds (0.25 unless told) for each 128 KiB it asks for.
Everything else passes straight through to the folder beneath.

Usage: slow_share.py FOLDER MOUNTPOINT [DELAY]   (runs until unmounted: fusermount -u)
"""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class SlowShare(Operations):
    def __init__(self, root, delay):
        self.root = root
        self.delay = delay

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _call(self, function, *args):
        try:
            return function(*args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)

    def getattr(self, path, fh=None):
        st = self._call(os.lstat, self._path(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime",
                "st_ctime", "st_ino")
        return {key: getattr(st, key) for key in keys}

    def access(self, path, amode):
        if not os.access(self._path(path), amode):
            raise FuseOSError(errno.EACCES)
        return 0

    def readdir(self, path, fh):
        return [".", ".."] + self._call(os.listdir, self._path(path))

    def open(self, path, flags):
        return self._call(os.open, self._path(path), flags)

    def create(self, path, mode, fi=None):
        return self._call(os.open, self._path(path), os.O_RDWR | os.O_CREAT, mode)

    def read(self, path, size, offset, fh):
        time.sleep(self.delay * max(1.0, size / (128 * 1024)))
        return self._call(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        return self._call(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._call(os.truncate, self._path(path), length)

    def unlink(self, path):
        self._call(os.unlink, self._path(path))

    def rename(self, old, new):
        self._call(os.rename, self._path(old), self._path(new))

    def mkdir(self, path, mode):
        self._call(os.mkdir, self._path(path), mode)

    def rmdir(self, path):
        self._call(os.rmdir, self._path(path))

    def fsync(self, path, datasync, fh):
        self._call(os.fdatasync if datasync else os.fsync, fh)
        return 0

    def release(self, path, fh):
        self._call(os.close, fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    delay = float(sys.argv[3]) if len(sys.argv) == 4 else 0.25
    FUSE(SlowShare(os.path.realpath(sys.argv[1]), delay), sys.argv[2], foreground=True)
