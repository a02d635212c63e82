"""Files of a given apparent size that take no data blocks, for the
benchmarks' fixture trees: the size is set with ftruncate, so a tree of
10^6 files costs inodes and directory blocks, not gigabytes.
"""
import os


def sparse_file(path, size):
    """Creates path (which must not exist) with the apparent size given."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        os.ftruncate(fd, size)
    finally:
        os.close(fd)
