#!/usr/bin/env python3
"""Prints what bench/vm/neighbour_rounds.sh measured in one VM.

Usage: kernels_table.py RESULTS

RESULTS holds the VM's "QV " lines. Prints the release, kernel and systemd,
the autogroup default, the cgroup controllers, the agent's nice value and
autogroup, then per way (the agent as it runs: "as_shipped"; with its
session's autogroup nice at 0, as Nice= alone leaves it: "session_nice_0")
the neighbour's work with the agent running against the same rounds'
windows with it stopped, the agent's share of the CPU, and what the agent asked for: the
share of its windows in which a du of its was there to run, and how long
one walk took. A du there all the time is CPU-bound, and the neighbour's
work is the scheduler's weight; one there only part of the time ends
before the next cycle, and the figure then moves with the machine's speed.
"""
import argparse
import collections


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    args = parser.parse_args()
    facts = {}
    # round -> way -> (ticks, agent usec, du share in thousandths, walk ms, walks)
    windows = collections.defaultdict(dict)
    with open(args.results) as f:
        for line in f:
            words = line.split()[1:]
            if not words:
                continue
            if words[0] == "window":
                rnd, way = words[1], words[2]
                windows[rnd][way] = tuple(int(w) for w in words[3:8])
            else:
                facts[words[0]] = " ".join(words[1:])
    print(f"{facts.get('release', '?')}: autogroup at boot {facts.get('autogroup_enabled', '?')}; "
          f"cgroup controllers \"{facts.get('controllers', '')}\", "
          f"system.slice \"{facts.get('system.slice_controllers', '')}\"")
    print(f"  agent nice {facts.get('agent_nice', '?')}")
    print("  | agent | neighbour's work, running / stopped | per round | agent's CPU share "
          "| du there to run | one walk, s |")
    print("  |---|---|---|---|---|---|")
    ways = {"stopped", "as_shipped", "session_nice_0"}
    rounds = [r for r in windows.values() if ways <= r.keys()]
    for way, label in (("session_nice_0", "Nice= alone (session's autogroup nice 0)"),
                       ("as_shipped", "as shipped (session's autogroup nice = Nice=)")):
        running = sum(r[way][0] for r in rounds)
        stopped = sum(r["stopped"][0] for r in rounds)
        per_round = " ".join(f"{r[way][0] / r['stopped'][0]:.3f}"
                             for r in rounds if r["stopped"][0])
        ticks = running + sum(r[way][1] for r in rounds) * 100 / 1e6
        share = sum(r[way][1] for r in rounds) / 1e4 / ticks if ticks else 0
        ratio = running / stopped if stopped else float("nan")
        du_share = sum(r[way][2] for r in rounds) / 1e3 / len(rounds) if rounds else 0
        walks = [(r[way][3], r[way][4]) for r in rounds if r[way][4] > 0]
        walk = (f"{sum(ms * n for ms, n in walks) / sum(n for _, n in walks) / 1e3:.1f}"
                if walks else "longer than a window")
        print(f"  | {label} | {ratio:.3f} | {per_round} | {share:.1%} | {du_share:.0%} | {walk} |")


if __name__ == "__main__":
    main()
