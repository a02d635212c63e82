#!/usr/bin/env python3
"""Builds the hosting fixture trees that bench/agent.sh points the agent at.

Usage: fixtures.py DIR

Makes, below DIR (which must exist):
  sites/   40 sites shaped like PHP sites: public/, wp-admin, wp-includes,
           wp-content with twelve upload months, ten plugins, three themes
           and an empty cache directory; about 300 files and 30
           directories per site (about 12,000 files in all)
  logs/    one directory per site with the Apache error log, the nginx
           error and access logs and a rotated access log, written with
           real bytes so that they have blocks
  data/    a MySQL-like data directory: 40 schemas of 750 table files each
           plus a few system directories (about 30,000 entries)
  kopia/   a backup cache of 1,000 blobs in 16 shard directories
Large files are sparse (their apparent size set with truncate) so that the
trees take little disk. Prints one line with the counts.
"""
import argparse
import os
import random

from sparse import sparse_file

SITES, SCHEMAS, TABLE_FILES, BLOBS = 40, 40, 750, 1000


def touch(path, size, real=False):
    if not real:
        sparse_file(path, size)
        return
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def build_sites(root, rng):
    files = dirs = 0
    for s in range(SITES):
        public = os.path.join(root, f"site{s:02d}.example", "public")
        groups = {"wp-admin": 20, "wp-includes": 40}
        for month in range(1, 13):
            groups[f"wp-content/uploads/2024/{month:02d}"] = 8
        for p in range(10):
            groups[f"wp-content/plugins/plugin{p}"] = 10
        for t in range(3):
            groups[f"wp-content/themes/theme{t}"] = 10
        for sub, count in groups.items():
            d = os.path.join(public, sub)
            os.makedirs(d, exist_ok=True)
            for i in range(count):
                touch(os.path.join(d, f"file{i}.php"), rng.randrange(200, 400_000))
            files += count
        os.makedirs(os.path.join(public, "wp-content", "cache"), exist_ok=True)
        for name in ("index.php", "wp-config.php", ".htaccess"):
            touch(os.path.join(public, name), rng.randrange(100, 8000), real=True)
        files += 3
        for _, ds, _ in os.walk(os.path.dirname(public)):
            dirs += len(ds)
        dirs += 1
    return files, dirs


def build_logs(root, rng):
    for s in range(SITES):
        d = os.path.join(root, f"site{s:02d}.example")
        os.makedirs(d)
        for name in ("apache-error.log", "nginx-error.log", "nginx-access.log",
                     "nginx-access.log.1"):
            touch(os.path.join(d, name), rng.randrange(1000, 64_000), real=True)
    return SITES * 4


def build_data(root, rng):
    entries = 0
    for system in ("mysql", "performance_schema", "sys"):
        d = os.path.join(root, system)
        os.makedirs(d)
        for i in range(60):
            touch(os.path.join(d, f"t{i}.frm"), rng.randrange(1000, 100_000))
        entries += 61
    for s in range(SCHEMAS):
        d = os.path.join(root, f"shop{s:02d}")
        os.makedirs(d)
        touch(os.path.join(d, "db.opt"), 67, real=True)
        for i in range(TABLE_FILES - 1):
            touch(os.path.join(d, f"table{i}.ibd"), rng.randrange(16_384, 8_000_000))
        entries += TABLE_FILES + 1
    for name in ("ibdata1", "ib_logfile0", "aria_log.00000001"):
        touch(os.path.join(root, name), 12_000_000)
    return entries + 3


def build_kopia(root, rng):
    for i in range(BLOBS):
        d = os.path.join(root, "contents", f"{i % 16:x}")
        os.makedirs(d, exist_ok=True)
        touch(os.path.join(d, f"blob{i:04d}"), rng.randrange(512, 16_384), real=True)
    return BLOBS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", help="an existing directory, where the trees are made")
    args = parser.parse_args()
    if not os.path.isdir(args.work):
        parser.error(f"{args.work} is not a directory")
    top = args.work
    rng = random.Random(7)
    files, dirs = build_sites(os.path.join(top, "sites"), rng)
    logs = build_logs(os.path.join(top, "logs"), rng)
    entries = build_data(os.path.join(top, "data"), rng)
    blobs = build_kopia(os.path.join(top, "kopia"), rng)
    print(f"fixtures: {SITES} sites ({files} files, {dirs} directories), {logs} log files, "
          f"data directory of {entries} entries, backup cache of {blobs} blobs")


if __name__ == "__main__":
    main()
