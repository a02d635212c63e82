#!/usr/bin/env python3
"""Prints bench/big_host.sh's two tables from its sampler rows and phases.

Usage: host_table.py ROWS PHASES [--settings TEXT]

PHASES holds one line per phase:
  cycles SIZE SETTINGS FIRST LAST   reports FIRST..LAST, the first one cold
  round WAY K RUNNING STOPPED       wrk's output with the agent running, stopped
  steady WAY START END WRK          the neighbour's run without a pause
A cycle's wall time runs from its start to its report's arrival. Cycles
start on a 30-s grid counted from the agent's start; one that ends after
the next tick fell due is followed at once by the next.
"""
import argparse
import json
import re
import statistics

from table import print_table

PERIOD = 30.0


def cycle_walls(rows):
    """Wall time of each row's cycle, rows of one agent process in order."""
    walls, start = [], None
    for row in rows:
        origin = row["started"]
        if start is None:
            start = origin + PERIOD
        walls.append(row["t"] - start)
        next_tick = origin + PERIOD * (int((start - origin) / PERIOD + 1e-6) + 1)
        if row["t"] >= next_tick:
            start = row["t"]
        else:
            start = origin + PERIOD * (int((row["t"] - origin) / PERIOD) + 1)
    return walls


def mb(n):
    return f"{n / 1e6:.1f}"


def size_table(rows, phases):
    head = ("files", "settings", "cache", "cycle s", "agent CPU s", "children CPU s",
            "MariaDB CPU s", "agent read MB", "disk read MB", "agent peak MiB", "child peak MiB",
            "tasks", "report bytes")
    out = [head]
    for p in phases:
        if p[0] != "cycles":
            continue
        size, settings, first, last = p[1], p[2], int(p[3]), int(p[4])
        mine = [r for r in rows if first <= r["n"] <= last]
        if not mine:
            continue
        pid_rows = [r for r in rows if r["pid"] == mine[0]["pid"]]
        walls = dict(zip((r["n"] for r in pid_rows), cycle_walls(pid_rows)))
        groups = [("cold", mine[:1]), ("warm", mine[1:])]
        for cache, group in groups:
            if not group:
                continue

            def med(key):
                return statistics.median(r[key] for r in group)

            out.append((f"{int(size):,}", settings, cache,
                        f"{statistics.median(walls[r['n']] for r in group):.1f}",
                        f"{med('self_cpu'):.2f}", f"{med('children_cpu'):.2f}",
                        f"{med('mysqld_cpu'):.2f}",
                        mb(med("read_bytes")), mb(med("disk_read_bytes")),
                        f"{max(r['hwm_kib'] for r in group) / 1024:.1f}",
                        f"{max(r['child_hwm_kib'] for r in group) / 1024:.1f}",
                        str(max(r.get("tasks", 0) for r in group)),
                        f"{int(med('bytes')):,}"))
    return out


def wrk_figures(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
    p99 = float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return rps, p99


def rounds_table(phases):
    """One line per way: the neighbour with the agent running against the
    same rounds' runs with it stopped."""
    head = ("agent", "requests/s running", "requests/s stopped", "ratio", "per round",
            "p99 ms running", "p99 ms stopped", "ratio", "per round")
    out = [head]
    ways = []
    for p in phases:
        if p[0] == "round" and p[1] not in ways:
            ways.append(p[1])
    for way in ways:
        pairs = [(wrk_figures(p[3]), wrk_figures(p[4])) for p in phases
                 if p[0] == "round" and p[1] == way]
        run = [r for r, _ in pairs]
        stop = [s for _, s in pairs]
        cells = []
        for i in (0, 1):
            mean_run = statistics.mean(f[i] for f in run)
            mean_stop = statistics.mean(f[i] for f in stop)
            each = [r[i] / s[i] for r, s in pairs]
            fmt = "{:,.0f}" if i == 0 else "{:.2f}"
            cells += [fmt.format(mean_run), fmt.format(mean_stop), f"{mean_run / mean_stop:.3f}",
                      f"{min(each):.3f}-{max(each):.3f}"]
        out.append((way, *cells))
    return out


def steady_table(rows, phases):
    head = ("agent", "seconds", "requests/s", "p99 ms", "reports", "worst report gap s",
            "longest walk s", "agent CPU % of 2 cores")
    out = [head]
    for p in phases:
        if p[0] != "steady":
            continue
        way, start, end = p[1], float(p[2]), float(p[3])
        rps, p99 = wrk_figures(p[4])
        inside = [r for r in rows if start <= r["t"] <= end]
        before = [r for r in rows if r["t"] < start]
        times = ([before[-1]["t"]] if before else [start]) + [r["t"] for r in inside]
        gaps = [b - a for a, b in zip(times, times[1:])] + [end - times[-1]]
        walks = [w["end"] - w["start"] for r in inside for w in r["walks"]]
        walk = f"{max(walks):.0f}" if walks else f"> {end - start:.0f} (none ended)"
        used = sum(r["self_cpu"] + r["children_cpu"] for r in inside)
        span = inside[-1]["t"] - times[0] if inside else 0
        cpu = f"{100 * used / span / 2:.1f}" if span > 0 else "-"
        out.append((way, f"{end - start:.0f}", f"{rps:,.0f}", f"{p99:.2f}", str(len(inside)),
                    f"{max(gaps):.0f}", walk, cpu))
    return out


def show(table):
    print_table(table, align=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows")
    parser.add_argument("phases")
    parser.add_argument("--settings", default="")
    args = parser.parse_args()
    rows = [json.loads(line) for line in open(args.rows) if line.strip()]
    phases = [line.split() for line in open(args.phases) if line.strip()]
    if args.settings:
        print(f"installed unit: {args.settings}\n")
    print("Per cycle, by tree size (cold: caches dropped before the cycle;"
          " warm: median of the next ones)")
    show(size_table(rows, phases))
    if any(p[0] == "round" for p in phases):
        print("\nBeside the neighbour (nginx and wrk on both cores), the largest tree:"
              " rounds of the agent running and stopped")
        show(rounds_table(phases))
    if any(p[0] == "steady" for p in phases):
        print("\nBeside the neighbour without a pause")
        show(steady_table(rows, phases))

if __name__ == "__main__":
    main()
