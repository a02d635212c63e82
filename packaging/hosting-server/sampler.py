#!/usr/bin/env python3
"""Samples the machine's counters every tenth of a second, one JSON line each.

The container shares the host's kernel, so /proc/stat, /proc/meminfo and
/proc/uptime read here are the counters the agent reads inside it, and the
container's root directory (given as ROOT) lies on the file system that the
agent's statfs("/") describes. The comparison brackets the agent's readings
with these samples. Ends by itself after --seconds.
Usage: sampler.py ROOT OUTPUT [--seconds N]
"""
import argparse
import json
import os
import time

MEMINFO_KEYS = ("MemTotal", "MemFree", "Buffers", "Cached", "SReclaimable")


def read_sample(root):
    with open("/proc/stat") as f:
        cpu = [int(x) for x in f.readline().split()[1:]]
    mem = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in MEMINFO_KEYS:
                mem[key] = int(rest.split()[0]) * 1024
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    st = os.statvfs(root)
    return {"cpu": cpu, "mem": mem, "uptime": uptime,
            "statfs": [st.f_bsize, st.f_blocks, st.f_bavail]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("output")
    parser.add_argument("--seconds", type=float, default=900)
    args = parser.parse_args()
    end = time.time() + args.seconds
    with open(args.output, "w") as out:
        while time.time() < end:
            before = time.time()
            try:
                sample = read_sample(args.root)
            except (OSError, ValueError) as e:
                # One unreadable sample leaves a gap; the sampler goes on.
                print(f"sampler: {e}", flush=True)
            else:
                sample["t"] = (before + time.time()) / 2
                out.write(json.dumps(sample) + "\n")
                out.flush()
            time.sleep(0.1)


if __name__ == "__main__":
    main()
