#!/usr/bin/env python3
"""Samples the running agent and its peers cycle by cycle; bench/agent.sh runs it.

Usage: side_by_side.py --agent PID --launch EPOCH --dump DIR --cycles N
                       [--peer NAME=PID ...] [--scrape URL]

The agent's cycle k ends with its upload, which the receiver stores as
DIR/k.head. About a second after each upload every process is sampled:
VmRSS, VmHWM and RssAnon from /proc/PID/status, processor time in
nanoseconds summed over /proc/PID/task/*/schedstat, and, for the agent,
its children's time (cutime + cstime of /proc/PID/stat), its open
descriptors and the cycle's wall time (the upload's arrival minus the
tick at LAUNCH + 30 k, minus the five-second processor window). Then the
agent's peak is reset (clear_refs 5), so the next sample's VmHWM is the
peak of that cycle. URL (the metrics exporter) is fetched once per cycle,
as a scraper every 30 s would.

Prints "NAME KEY VALUE" lines: every figure is the median over the
cycles (from the second on for peaks and per-cycle costs, which are
differences from one sample to the next).
"""
import argparse
import glob
import os
import statistics
import sys
import time
import urllib.request

import procfs

PERIOD, WINDOW = 30.0, 5.0


def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon"):
                out[key] = int(value.split()[0])
    return out


def cpu_ns(pid):
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def children_ms(pid):
    return procfs.cpu_seconds(pid)[1] * 1000


def own_ticks_ms(pid):
    return procfs.cpu_seconds(pid)[0] * 1000


def sample(pid, agent):
    s = status(pid)
    s["cpu_ms"] = cpu_ns(pid) / 1e6
    if agent:
        s["children_ms"] = children_ms(pid)
        s["ticks_ms"] = own_ticks_ms(pid)
        s["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    return s


def wait_for(path, timeout):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            sys.exit(f"side_by_side: no upload {path} within {timeout:.0f} s")
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", type=int, required=True)
    ap.add_argument("--launch", type=float, required=True)
    ap.add_argument("--dump", required=True)
    ap.add_argument("--cycles", type=int, default=5)
    ap.add_argument("--peer", action="append", default=[])
    ap.add_argument("--scrape")
    args = ap.parse_args()
    peers = dict(p.split("=", 1) for p in args.peer)
    procs = {"agent": args.agent, **{n: int(p) for n, p in peers.items()}}

    samples = {name: [] for name in procs}
    walls = []
    for k in range(1, args.cycles + 1):
        head = os.path.join(args.dump, f"{k}.head")
        wait_for(head, PERIOD * 2 + 60)
        arrived = os.stat(head).st_mtime_ns / 1e9
        walls.append(arrived - (args.launch + PERIOD * k) - WINDOW)
        time.sleep(1)
        for name, pid in procs.items():
            samples[name].append(sample(pid, name == "agent"))
        with open(f"/proc/{args.agent}/clear_refs", "w") as f:
            f.write("5")
        if args.scrape:
            with urllib.request.urlopen(args.scrape, timeout=10) as r:
                r.read()
        print(f"cycle {k}: agent VmRSS {samples['agent'][-1]['VmRSS']} kB", file=sys.stderr)

    def median(values):
        return statistics.median(values) if values else float("nan")

    for name, ss in samples.items():
        later = ss[1:] if len(ss) > 1 else ss
        print(f"{name} rss_kb {median([s['VmRSS'] for s in ss])}")
        print(f"{name} anon_kb {median([s['RssAnon'] for s in ss])}")
        # The agent's peak is reset after every sample; a peer's is its
        # peak since start.
        print(f"{name} hwm_kb {median([s['VmHWM'] for s in later])}")
        deltas = [b["cpu_ms"] - a["cpu_ms"] for a, b in zip(ss, ss[1:])]
        print(f"{name} cpu_ms_per_cycle {median(deltas):.3f}")
        if name == "agent":
            kids = [b["children_ms"] - a["children_ms"] for a, b in zip(ss, ss[1:])]
            print(f"{name} children_ms_per_cycle {median(kids):.1f}")
            ticks = (ss[-1]["ticks_ms"] - ss[0]["ticks_ms"]) / max(1, len(ss) - 1)
            print(f"{name} ticks_ms_per_cycle_mean {ticks:.1f}")
            print(f"{name} fds {median([s['fds'] for s in ss])}")
            print(f"{name} wall_beyond_window_ms {median(walls) * 1000:.0f}")
            print(f"{name} cycles {len(ss)}")


if __name__ == "__main__":
    main()
