#!/usr/bin/env python3
"""Where a process's resident set comes from: /proc/PID/smaps summed per
mapped file (and per kind of anonymous mapping), largest first.

Usage: smaps.py PID [TOP]   (TOP rows, default 12)

Columns: Rss, Pss (the process's share of pages it shares with others),
Anonymous (private pages: heap, stacks, written data of libraries), in KiB.
"""
import argparse
import collections


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pid", type=int)
    parser.add_argument("top", type=int, nargs="?", default=12, help="how many mappings to list")
    args = parser.parse_args()
    pid, top = args.pid, args.top
    sums = collections.defaultdict(lambda: [0, 0, 0])
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and ":" not in fields[0]:
                # A mapping's header: range perms offset dev inode [path]
                name = fields[5] if len(fields) > 5 else "[anonymous]"
                name = name.rsplit("/", 1)[-1]
                continue
            key = fields[0].rstrip(":")
            if key in ("Rss", "Pss", "Anonymous"):
                sums[name][("Rss", "Pss", "Anonymous").index(key)] += int(fields[1])
    rows = sorted(sums.items(), key=lambda kv: -kv[1][0])
    total = [sum(v[i] for v in sums.values()) for i in range(3)]
    print(f"{'mapping':<28}{'Rss':>8}{'Pss':>8}{'Anon':>8}  (KiB)")
    for n, (rss, pss, anon) in rows[:top]:
        print(f"{n[:27]:<28}{rss:>8}{pss:>8}{anon:>8}")
    rest = [sum(v[i] for _, v in rows[top:]) for i in range(3)]
    more = f"({max(0, len(rows) - top)} more)"
    print(f"{more:<28}{rest[0]:>8}{rest[1]:>8}{rest[2]:>8}")
    print(f"{'total':<28}{total[0]:>8}{total[1]:>8}{total[2]:>8}")


if __name__ == "__main__":
    main()
