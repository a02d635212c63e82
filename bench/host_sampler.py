#!/usr/bin/env python3
"""Follows the agent of a booted container from the host, ten times a second.

Usage: host_sampler.py LEADER REPORTS OUTPUT

LEADER is the host's pid of the container's systemd; the agent is the
process named quorvane in that pid namespace (found again after every
restart). REPORTS is the receiver's --dump directory: when report N lands,
one JSON line goes to OUTPUT with the counters since the agent's previous
report:
  n, t (the report's arrival, epoch seconds), pid, started (when this
  sampler first saw that agent process), self_cpu and children_cpu
  (seconds: the agent's own, and its reaped children's: du, service,
  bash), read_bytes (what the agent and its reaped children had read from
  the disk, /proc/PID/io), disk_read_bytes (everything read from the
  machine's disks meanwhile: the database server's reads for the agent's
  queries count there), mysqld_cpu (the database server's CPU meanwhile),
  hwm_kib (the agent's peak resident set so far), child_hwm_kib (the
  largest peak of a child seen meanwhile), tasks (the most threads of the
  agent and its descendants seen at once meanwhile), bytes (the report's size),
  walks (each du seen meanwhile: start, end, the directory).
Runs until killed.
"""
import argparse
import json
import os
import time

from procfs import cpu_seconds as cpu_of, read, status_kib


def ns_of(pid):
    try:
        return os.stat(f"/proc/{pid}/ns/pid").st_ino
    except OSError:
        return None


def find(name, ns):
    for entry in os.listdir("/proc"):
        if (entry.isdigit() and (read(f"/proc/{entry}/comm") or "").strip() == name
                and ns_of(entry) == ns):
            return int(entry)
    return None


def tasks_below(pid):
    """Threads of the process and of all its descendants."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    count = len(threads)
    for t in threads:
        for child in (read(f"/proc/{pid}/task/{t}/children") or "").split():
            count += tasks_below(child)
    return count


def own_cpu(pid):
    """A process's own CPU seconds; 0 for none or one that is gone."""
    cpu = cpu_of(pid) if pid else None
    return cpu[0] if cpu else 0.0


def io_read_bytes(pid):
    for line in (read(f"/proc/{pid}/io") or "").splitlines():
        if line.startswith("read_bytes:"):
            return int(line.split()[1])
    return 0


def disk_read_bytes():
    total = 0
    for line in (read("/proc/diskstats") or "").splitlines():
        f = line.split()
        # Whole disks only (a partition's reads are its disk's too).
        if os.path.exists(f"/sys/block/{f[2]}"):
            total += int(f[5]) * 512
    return total


class Window:
    """What one agent process did since its previous report."""

    def __init__(self, ns):
        self.ns = ns
        self.agent = self.mysqld = None
        self.started = 0.0
        self.base = {}
        self.walks, self.open_walks, self.child_hwm, self.tasks_peak = [], {}, 0, 0

    def restart(self, now):
        """The counters anew from now."""
        cpu = cpu_of(self.agent) or (0.0, 0.0)
        self.base.update(t=now, self=cpu[0], children=cpu[1], read=io_read_bytes(self.agent),
                         disk=disk_read_bytes(), mysqld=own_cpu(self.mysqld))
        self.walks, self.child_hwm, self.tasks_peak = [], 0, 0

    def follow(self, now):
        """Finds the agent again after a restart; False while there is none."""
        if self.agent is None or cpu_of(self.agent) is None:
            self.agent = find("quorvane", self.ns)
            if self.agent is None:
                return False
            self.started = now
            self.open_walks = {}
            self.mysqld = find("mariadbd", self.ns)
            self.restart(now)
        return True

    def sample(self, now):
        """The agent's children now: their peak, its threads, du's walks."""
        children = (read(f"/proc/{self.agent}/task/{self.agent}/children") or "").split()
        self.tasks_peak = max(self.tasks_peak, tasks_below(self.agent))
        for child in children:
            self.child_hwm = max(self.child_hwm, status_kib(child, "VmHWM"))
            if (read(f"/proc/{child}/comm") or "").strip() == "du" and child not in self.open_walks:
                args = (read(f"/proc/{child}/cmdline") or "").split("\0")
                self.open_walks[child] = {"start": now, "end": now,
                                          "dir": args[-2] if len(args) > 1 else ""}
        for child, walk in list(self.open_walks.items()):
            if child in children:
                walk["end"] = now
            else:
                self.walks.append(self.open_walks.pop(child))

    def row(self, n, reports):
        """The JSON row of report n, with the counters since the last one."""
        arrived = os.stat(os.path.join(reports, f"{n}.head")).st_mtime
        base = self.base
        cpu = cpu_of(self.agent) or (base["self"], base["children"])
        return {
            "n": n, "t": arrived, "pid": self.agent, "started": self.started,
            "self_cpu": round(cpu[0] - base["self"], 2),
            "children_cpu": round(cpu[1] - base["children"], 2),
            "read_bytes": io_read_bytes(self.agent) - base["read"],
            "disk_read_bytes": disk_read_bytes() - base["disk"],
            "mysqld_cpu": round(own_cpu(self.mysqld) - base["mysqld"], 2),
            "hwm_kib": status_kib(self.agent, "VmHWM"),
            "child_hwm_kib": self.child_hwm,
            "bytes": os.path.getsize(os.path.join(reports, f"{n}.body")),
            "tasks": self.tasks_peak,
            "walks": self.walks,
        }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("leader", type=int, help="the host's pid of the container's systemd")
    parser.add_argument("reports", help="the receiver's --dump directory")
    parser.add_argument("output", help="the file the JSON lines go to")
    args = parser.parse_args()
    ns = ns_of(args.leader)
    if ns is None:
        parser.error(f"no process {args.leader}")
    if not os.path.isdir(args.reports):
        parser.error(f"{args.reports} is no directory")
    out = open(args.output, "a", buffering=1)
    window = Window(ns)
    n = len([f for f in os.listdir(args.reports) if f.endswith(".head")])
    while True:
        now = time.time()
        following = window.follow(now)
        if following:
            window.sample(now)
        while os.path.exists(os.path.join(args.reports, f"{n + 1}.head")):
            n += 1
            if following:
                out.write(json.dumps(window.row(n, args.reports)) + "\n")
                window.restart(now)
        time.sleep(0.1)


if __name__ == "__main__":
    main()
