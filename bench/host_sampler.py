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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("leader", type=int, help="the host's pid of the container's systemd")
    parser.add_argument("reports", help="the receiver's --dump directory")
    parser.add_argument("output", help="the file the JSON lines go to")
    args = parser.parse_args()
    leader, reports, output = args.leader, args.reports, args.output
    ns = ns_of(leader)
    if ns is None:
        parser.error(f"no process {leader}")
    if not os.path.isdir(reports):
        parser.error(f"{reports} is no directory")
    out = open(output, "a", buffering=1)
    agent = mysqld = None
    base = {}
    walks, open_walks, child_hwm, tasks_peak = [], {}, 0, 0
    n = len([f for f in os.listdir(reports) if f.endswith(".head")])

    def baseline(now):
        cpu = cpu_of(agent) or (0.0, 0.0)
        base.update(t=now, self=cpu[0], children=cpu[1], read=io_read_bytes(agent),
                    disk=disk_read_bytes(), mysqld=own_cpu(mysqld))

    while True:
        now = time.time()
        if agent is None or cpu_of(agent) is None:
            agent = find("quorvane", ns)
            if agent is not None:
                started = now
                walks, open_walks, child_hwm, tasks_peak = [], {}, 0, 0
                mysqld = find("mariadbd", ns)
                baseline(now)
        if agent is not None:
            children = (read(f"/proc/{agent}/task/{agent}/children") or "").split()
            tasks_peak = max(tasks_peak, tasks_below(agent))
            for child in children:
                child_hwm = max(child_hwm, status_kib(child, "VmHWM"))
                if (read(f"/proc/{child}/comm") or "").strip() == "du" and child not in open_walks:
                    args = (read(f"/proc/{child}/cmdline") or "").split("\0")
                    open_walks[child] = {"start": now, "end": now,
                                         "dir": args[-2] if len(args) > 1 else ""}
            for child, walk in list(open_walks.items()):
                if child in children:
                    walk["end"] = now
                else:
                    walks.append(open_walks.pop(child))
        while os.path.exists(os.path.join(reports, f"{n + 1}.head")):
            n += 1
            if agent is None:
                continue
            arrived = os.stat(os.path.join(reports, f"{n}.head")).st_mtime
            cpu = cpu_of(agent) or (base["self"], base["children"])
            row = {
                "n": n, "t": arrived, "pid": agent, "started": started,
                "self_cpu": round(cpu[0] - base["self"], 2),
                "children_cpu": round(cpu[1] - base["children"], 2),
                "read_bytes": io_read_bytes(agent) - base["read"],
                "disk_read_bytes": disk_read_bytes() - base["disk"],
                "mysqld_cpu": round(own_cpu(mysqld) - base["mysqld"], 2),
                "hwm_kib": status_kib(agent, "VmHWM"),
                "child_hwm_kib": child_hwm,
                "bytes": os.path.getsize(os.path.join(reports, f"{n}.body")),
                "tasks": tasks_peak,
                "walks": walks,
            }
            out.write(json.dumps(row) + "\n")
            walks, child_hwm, tasks_peak = [], 0, 0
            baseline(now)
        time.sleep(0.1)


if __name__ == "__main__":
    main()
