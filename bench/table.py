#!/usr/bin/env python3
"""Prints bench/agent.sh's one table from the files it left in WORK.

Usage: table.py WORK

Reads side.txt (side_by_side.py), cycles.txt (bench_cycles), walk.txt
(bench_walk), listing.txt (bench_listing, when present), fixtures.txt,
environment.txt (the service's environment the agent ran with) and
smaps.txt. The table is Markdown, so that it can go into the README as
printed; below it, where the agent's resident set comes from.
"""
import argparse
import os
import platform
import re
import time


def print_table(rows, align=False):
    """Prints rows (the first is the head) as a Markdown table; with align,
    each column as wide as its widest cell, the head to the left and the
    figures to the right."""
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    for k, row in enumerate(rows):
        if align:
            cells = [str(c).rjust(w) if k else str(c).ljust(w) for c, w in zip(row, widths)]
        else:
            cells = [str(c) for c in row]
        print("| " + " | ".join(cells) + " |")
        if k == 0:
            print("|" + "|".join("-" * (w + 2) if align else "---" for w in widths) + "|")


def read(work, name):
    path = os.path.join(work, name)
    return open(path).read() if os.path.exists(path) else ""


def side_figures(text):
    out = {}
    for line in text.splitlines():
        name, key, value = line.split()
        out[(name, key)] = float(value)
    return out


def cycle_figures(text):
    kv, stages = {}, {}
    for line in text.splitlines():
        f = line.split()
        if f[0] == "stage":
            stages[f[1]] = (float(f[3]), float(f[5]))
        elif len(f) == 2:
            kv[f[0]] = float(f[1])
    return kv, stages


def ratio(text, pattern):
    m = re.search(pattern, text)
    return float(m.group(1)) if m else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", help="the directory bench/agent.sh left its files in")
    work = parser.parse_args().work
    side = side_figures(read(work, "side.txt"))
    kv, stages = cycle_figures(read(work, "cycles.txt"))
    walk = ratio(read(work, "walk.txt"), r"ratio walk/du = ([0-9.]+)")
    listing = ratio(read(work, "listing.txt"), r"ratio listing/find = ([0-9.]+)")
    peers = ["node_exporter", "collectd"]

    def s(name, key, scale=1.0, fmt="{:.1f}"):
        v = side.get((name, key))
        return "n/a" if v is None else fmt.format(v * scale)

    def verdict(ok):
        return "n/a" if ok is None else ("yes" if ok else "**no**")

    mib = 1 / 1024
    rss = {n: side.get((n, "rss_kb")) for n in ["agent"] + peers}
    rss_ok = None if None in rss.values() else all(rss["agent"] < rss[p] for p in peers)
    anon = side.get(("agent", "anon_kb"))
    own = side.get(("agent", "cpu_ms_per_cycle"))
    n = int(kv.get("cycles", 0))
    grow_kb = (kv[f"rss_kb_after_{n}"] - kv["rss_kb_after_3"]) if n else None
    grow_fd = (kv[f"fds_after_{n}"] - kv["fds_after_3"]) if n else None
    walks = ("database_dirs", "autocomplete", "logs")
    own_rest = (sum(v[0] for k, v in stages.items() if k not in walks + ("cycle",))
                if stages else None)

    rows = [
        ("VmRSS between cycles, MiB", s("agent", "rss_kb", mib), s(peers[0], "rss_kb", mib),
         s(peers[1], "rss_kb", mib), "below both peers", verdict(rss_ok)),
        ("RssAnon between cycles, MiB", s("agent", "anon_kb", mib), s(peers[0], "anon_kb", mib),
         s(peers[1], "anon_kb", mib), "<= 2", verdict(None if anon is None else anon <= 2048)),
        ("VmHWM, MiB (agent: peak within a cycle; peers: since start)", s("agent", "hwm_kb", mib),
         s(peers[0], "hwm_kb", mib), s(peers[1], "hwm_kb", mib), "", ""),
        ("CPU per 30-s cycle, own, ms", s("agent", "cpu_ms_per_cycle"),
         s(peers[0], "cpu_ms_per_cycle"), s(peers[1], "cpu_ms_per_cycle"), "<= 5",
         verdict(None if own is None else own <= 5)),
    ]
    if stages:
        for k, label in (("database_dirs", "data-directory walk"),
                         ("autocomplete", "three-level listing"), ("logs", "log sizes")):
            # The walks run in a child of their own, as in the agent.
            rows.append((f"&nbsp;&nbsp;of which {label} (its child), ms",
                         f"{stages[k][0] + stages[k][1]:.1f}", "", "", "", ""))
        rows.append(("&nbsp;&nbsp;everything else (in process), ms", f"{own_rest:.1f}", "", "",
                     "<= 5", verdict(own_rest <= 5)))
    rows += [
        ("CPU per cycle, child programs, ms", s("agent", "children_ms_per_cycle", 1, "{:.0f}"),
         "", "", "reported apart", ""),
        ("Wall time of a cycle beyond the 5-s window, ms",
         s("agent", "wall_beyond_window_ms", 1, "{:.0f}"), "", "", "", ""),
        ("Data-directory walk / `du -sb`, time", "n/a" if walk is None else f"{walk:.2f}", "", "",
         "<= 0.8", verdict(None if walk is None else walk <= 0.8)),
        ("Three-level listing / `find`, time", "n/a" if listing is None else f"{listing:.2f}", "",
         "", "<= 1.0", verdict(None if listing is None else listing <= 1.0)),
        (f"VmRSS after {n} cycles - after 3, KiB", "n/a" if grow_kb is None else f"{grow_kb:+.0f}",
         "", "", "<= 4", verdict(None if grow_kb is None else grow_kb <= 4)),
        (f"Open descriptors after {n} cycles - after 3", "n/a" if grow_fd is None else
         f"{grow_fd:+.0f} ({kv.get('fds_after_3', 0):.0f} open)", "", "", "0",
         verdict(None if grow_fd is None else grow_fd == 0)),
    ]

    environment = read(work, "environment.txt").strip()
    as_service = f"; the agent in the service's environment ({environment})" if environment else ""
    print(f"quorvane {time.strftime('%Y-%m-%d')}, Linux {platform.release()}, "
          f"{os.cpu_count()} CPUs; {read(work, 'fixtures.txt').strip()}; medians of "
          f"{side.get(('agent', 'cycles'), 0):.0f} cycles side by side and {n} in process"
          f"{as_service}\n")
    head = ("Figure", "quorvane", "node exporter", "collectd", "goal", "met")
    print_table([head] + rows)
    smaps = read(work, "smaps.txt")
    if smaps:
        print("\nWhere the agent's resident set comes from (after its last cycle):\n")
        print("    " + smaps.rstrip().replace("\n", "\n    "))


if __name__ == "__main__":
    main()
