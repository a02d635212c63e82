#!/usr/bin/python3
"""A file system that stops answering, or answers slowly, for the tests.

Usage: stall_fs.py MOUNTPOINT [--hold FILE] [--delay SECONDS] [--fail-under PATH]

Mounts at MOUNTPOINT (as root, through libfuse) a small tree: the
directories site-a and site-b, each holding files f0 to f2 of 1000, 2000 and
3000 bytes, and site-a a directory deep/er/est. While FILE exists, every
operation waits until it is gone, as a stale network mount or a dead FUSE
daemon holds whoever asks: the asking process sleeps in the kernel, and a
kill does not end it until the answer comes. --delay makes every operation
take that long, as a slow network file system does. --fail-under makes
every operation on PATH (say /site-a/deep) and below it fail at once with
an input/output error, as a soft network mount whose server went away
does. Runs in the foreground until unmounted.
"""
import argparse
import errno
import os
import stat
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

FILES = {"f0": 1000, "f1": 2000, "f2": 3000}
DIRS = {"/", "/site-a", "/site-b", "/site-a/deep", "/site-a/deep/er", "/site-a/deep/er/est"}


class StallFs(Operations):
    def __init__(self, hold, delay, fail_under):
        self.hold = hold
        self.delay = delay
        self.fail_under = fail_under
        self.start = time.time()

    def _answer(self, path):
        while self.hold and os.path.exists(self.hold):
            time.sleep(0.05)
        if self.delay:
            time.sleep(self.delay)
        if self.fail_under and (path == self.fail_under or
                                path.startswith(self.fail_under.rstrip("/") + "/")):
            raise FuseOSError(errno.EIO)

    def _file_size(self, path):
        parent, name = os.path.split(path)
        if parent in ("/site-a", "/site-b") and name in FILES:
            return FILES[name]
        return None

    def getattr(self, path, fh=None):
        self._answer(path)
        now = self.start
        if path in DIRS:
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_size": 4096,
                    "st_blocks": 8, "st_atime": now, "st_mtime": now, "st_ctime": now}
        size = self._file_size(path)
        if size is None:
            raise FuseOSError(errno.ENOENT)
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": size,
                "st_blocks": (size + 511) // 512, "st_atime": now, "st_mtime": now,
                "st_ctime": now}

    def readdir(self, path, fh):
        self._answer(path)
        names = [".", ".."]
        prefix = path.rstrip("/") + "/"
        names += sorted(d[len(prefix):] for d in DIRS
                        if d != path and d.startswith(prefix) and "/" not in d[len(prefix):])
        if path in ("/site-a", "/site-b"):
            names += sorted(FILES)
        return names

    def opendir(self, path):
        self._answer(path)
        if path not in DIRS:
            raise FuseOSError(errno.ENOENT)
        return 0

    def statfs(self, path):
        self._answer(path)
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1000, "f_bfree": 500,
                "f_bavail": 500, "f_files": 100, "f_ffree": 50, "f_namemax": 255}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mountpoint")
    parser.add_argument("--hold", help="while this file exists, no operation answers")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds every operation takes")
    parser.add_argument("--fail-under", help="operations on this path and below fail (EIO)")
    args = parser.parse_args()
    threading.stack_size(256 * 1024)
    FUSE(StallFs(args.hold, args.delay, args.fail_under), args.mountpoint, foreground=True,
         nothreads=False, allow_other=True, default_permissions=True)


if __name__ == "__main__":
    main()
