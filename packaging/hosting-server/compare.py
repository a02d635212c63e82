#!/usr/bin/env python3
"""Compares one report of the installed agent, member by member, with what
the container's own tools answered (files written by expected.sh) and, for
the readings that move on their own, with the host's counters sampled around
the agent's reading (sampler.py, timed by the agent's journal lines).

Prints a table, expected beside reported, one row per member and a closing
line "compare: N passed, N failed". Exits 1 when a row failed.
Usage: compare.py REPORT EXPECTED_DIR [--members a,b] [--journal FILE --samples FILE]
"""
import argparse
import json
import math
import os
import sys

SITES = "/home/tavik/sites"

# Journal stamps are taken when journald reads a line, a little after the
# agent wrote it, and the agent reads its counters right after writing its
# progress line. A reading therefore lies within this many seconds of the
# stamp of the line before it.
STAMP_MARGIN = 0.5
# Memory and disk space move while the agent reads them (other work on the
# machine); between two samples, 0.1 s apart, the test allows them to move
# this much more than the samples show.
MEMORY_SLACK = 128 << 20
DISK_SLACK = 256 << 20


class Table:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        print(f"{'member':<58} {'expected':<34} {'reported':<34} result")

    def row(self, member, expected, reported, good):
        self.passed += good
        self.failed += not good
        print(f"{member:<58} {str(expected):<34} {str(reported):<34} {'ok' if good else 'FAIL'}")

    def equal(self, member, expected, reported):
        self.row(member, expected, reported, expected == reported)

    def within(self, member, low, high, reported, note=""):
        good = isinstance(reported, (int, float)) and low <= reported <= high
        self.row(member, f"{low:g}..{high:g}{note}", reported, good)


def lines(directory, name):
    with open(os.path.join(directory, name), encoding="utf-8", errors="surrogateescape") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def compare_keyed(table, prefix, expected, reported):
    """A map member: the same keys, and each key's value equal."""
    reported = reported if isinstance(reported, dict) else {}
    table.equal(f"{prefix} keys", sorted(expected), sorted(reported))
    for key in sorted(set(expected) | set(reported)):
        table.equal(f"{prefix}.{key}", expected.get(key), reported.get(key))


def check_services(table, exp, report):
    state = dict(line.split() for line in lines(exp, "services.txt"))
    # The agent names the database service mysql; on Debian that is mariadb.
    for member, unit in (("nginx", "nginx"), ("apache", "apache2"), ("mysql", "mariadb")):
        table.equal(f"services.{member} (systemctl is-active {unit})",
                    state.get(unit) == "active", report["services"].get(member))


def check_system(table, exp, report):
    os_release = dict(line.split("=", 1) for line in lines(exp, "os-release") if "=" in line)
    installed = [line.split()[1] for line in lines(exp, "apt-cache-policy.txt")
                 if line.strip().startswith("Installed:")]
    system = report["system"]
    table.equal("system.os (/etc/os-release ID)", os_release.get("ID", "").strip('"'),
                system.get("os"))
    table.equal("system.kernel (uname -r)", lines(exp, "uname-r.txt")[0], system.get("kernel"))
    table.equal("system.agent-version (apt-cache policy)", installed[0] if installed else None,
                system.get("agent-version"))


def check_directories(table, exp, report):
    sizes = {}
    for line in lines(exp, "du-sites.txt"):
        size, path = line.split("\t", 1)
        if path.rstrip("/") != SITES:
            sizes[os.path.basename(path)] = {"size": int(size)}
    compare_keyed(table, "directories (du -b --max-depth=1)", sizes, report["directories"])


def check_autocomplete(table, exp, report):
    folders = []
    for line in lines(exp, "site-dirs.txt"):
        depth, path, entries = line.split("\t")
        folders.append((int(depth), path.split("/"), {"path": path, "isEmpty": entries == "0"}))
    # Level by level; within a level by parent, then by name, bytes compared.
    folders.sort(key=lambda f: (f[0], [part.encode("utf-8", "surrogateescape") for part in f[1]]))
    expected = [f[2] for f in folders]
    reported = report["autocomplete"].get("folders") or []
    table.equal("autocomplete.folders count (find -maxdepth 3 -type d)", len(expected),
                len(reported))
    for i in range(max(len(expected), len(reported))):
        want = expected[i] if i < len(expected) else None
        got = reported[i] if i < len(reported) else None
        name = (want or got)["path"][len(SITES) + 1:]
        if want and got and want["path"] == got["path"]:
            table.equal(f"autocomplete[{i}] {name} isEmpty (ls -A)", want["isEmpty"],
                        got["isEmpty"])
        else:
            table.equal(f"autocomplete[{i}] {name} (find, ls -A)", want, got)


def check_logs(table, exp, report):
    expected = {name: {"apache-error.log": 0, "nginx-access.log": 0, "nginx-error.log": 0}
                for name in lines(exp, "log-dirs.txt")}
    for line in lines(exp, "log-files.txt"):
        directory, name, blocks = line.split("\t")
        for fragment in ("apache-error", "nginx-error", "nginx-access"):
            if fragment in name:
                expected[directory][fragment + ".log"] += int(blocks) * 512
                break
    compare_keyed(table, "logs (stat -L blocks x 512)", expected, report["logs"])


def check_backups(table, exp, report):
    total = int(lines(exp, "du-kopia.txt")[0].split()[0])
    table.equal("backups_cache_size.total (du -s)", total,
                report["backups_cache_size"].get("total"))


def check_mysql(table, exp, report, journal):
    sizes = {}
    nulls = 0
    for line in lines(exp, "mysql.txt"):
        name, size = line.split("\t")
        if size == "NULL":
            nulls += 1
        else:
            sizes[name] = {"size": size}
    compare_keyed(table, "mysql (mysql client, same statement)", sizes, report["mysql"])
    if journal is not None:
        logged = sum("Failed to retrieve database results." in line for line in journal)
        table.equal("journal: one line per schema whose size is NULL", nulls, logged)


def check_database_directories(table, exp, report):
    sizes = {}
    for line in lines(exp, "database-dirs.txt"):
        name, size = line.split("\t")
        sizes[name] = {"size": int(size)}
    compare_keyed(table, "database_directories (find -printf %s)", sizes,
                  report["database_directories"])


def stamp_of(journal, message):
    for line in journal:
        stamp, _, text = line.partition(" ")
        if text.endswith(message):
            return float(stamp)
    raise SystemExit(f"compare: no journal line '{message}'")


def samples_between(samples, start, end):
    """The samples in [start, end], with the last one before and the first
    one after, so that the range covers the whole interval."""
    before = [s for s in samples if s["t"] <= start]
    inside = [s for s in samples if start < s["t"] < end]
    after = [s for s in samples if s["t"] >= end]
    if not before or not after:
        span = f"{samples[0]['t']:.1f} to {samples[-1]['t']:.1f}" if samples else "none"
        raise SystemExit(f"compare: the samples do not cover the agent's reading from "
                         f"{start:.1f} to {end:.1f} ({len(samples)} samples, {span}; "
                         f"{'none before' if not before else 'none after'})")
    return [before[-1]] + inside + [after[0]]


def busy_and_all(cpu):
    user, nice, system, idle, iowait, irq, softirq, steal = (cpu + [0] * 8)[:8]
    total = user + nice + system + idle + iowait + irq + softirq + steal
    return total - idle - iowait, total


def check_cpu(table, report, journal, samples):
    # The agent's window starts after "Running CPU check..." and ends before
    # "Running memory check...". Counters only grow, so the busy and total
    # ticks of the window lie between those of an inner interval (samples
    # surely inside the window) and an outer one (samples surely around it).
    start = stamp_of(journal, "Running CPU check...")
    end = stamp_of(journal, "Running memory check...")
    outer = samples_between(samples, start - STAMP_MARGIN, end + STAMP_MARGIN)
    inner = [s for s in samples if start + STAMP_MARGIN <= s["t"] <= end - STAMP_MARGIN]
    busy_out = busy_and_all(outer[-1]["cpu"])[0] - busy_and_all(outer[0]["cpu"])[0]
    all_out = busy_and_all(outer[-1]["cpu"])[1] - busy_and_all(outer[0]["cpu"])[1]
    busy_in = busy_and_all(inner[-1]["cpu"])[0] - busy_and_all(inner[0]["cpu"])[0]
    all_in = busy_and_all(inner[-1]["cpu"])[1] - busy_and_all(inner[0]["cpu"])[1]
    low = max(0.0, 100.0 * busy_in / all_out)
    high = min(100.0, 100.0 * busy_out / all_in) if all_in else 100.0
    table.within(f"cpu.usage (/proc/stat over {end - start:.1f} s)", round(low, 2), round(high, 2),
                 report["cpu"].get("usage"), " bracket")


def check_percentage(table, member, record):
    total, used = record.get("total"), record.get("used")
    want = used / total * 100 if total else 0
    table.equal(f"{member}.used_percentage = used / total * 100", want,
                record.get("used_percentage"))


def check_memory(table, report, journal, samples):
    at = stamp_of(journal, "Running memory check...")
    around = samples_between(samples, at - STAMP_MARGIN, at + STAMP_MARGIN)
    memory = report["memory"]
    table.equal("memory.total (MemTotal)", around[0]["mem"]["MemTotal"], memory.get("total"))
    free = [s["mem"]["MemFree"] for s in around]
    used = [m["MemTotal"] - m["MemFree"] - m["Buffers"] - m["Cached"] - m["SReclaimable"]
            for m in (s["mem"] for s in around)]
    note = f" ±{MEMORY_SLACK >> 20}MiB"
    table.within("memory.free (MemFree, sampled)", min(free) - MEMORY_SLACK,
                 max(free) + MEMORY_SLACK, memory.get("free"), note)
    table.within("memory.used (Total-Free-Buffers-Cached-SReclaimable)", min(used) - MEMORY_SLACK,
                 max(used) + MEMORY_SLACK, memory.get("used"), note)
    check_percentage(table, "memory", memory)


def check_disk(table, exp, report, journal, samples):
    bsize, blocks, _ = (int(x) for x in lines(exp, "statfs-root.txt")[0].split())
    disk = report["disk"]
    table.equal("disk.total (stat -f: blocks x block size)", blocks * bsize, disk.get("total"))
    at = stamp_of(journal, "Running disk check...")
    around = samples_between(samples, at - STAMP_MARGIN, at + STAMP_MARGIN)
    free = [s["statfs"][0] * s["statfs"][2] for s in around]
    table.within("disk.free (statfs f_bavail, sampled)", min(free) - DISK_SLACK,
                 max(free) + DISK_SLACK, disk.get("free"), f" ±{DISK_SLACK >> 20}MiB")
    table.equal("disk.used + disk.free = disk.total", disk.get("total"),
                (disk.get("used") or 0) + (disk.get("free") or 0))
    check_percentage(table, "disk", disk)


def check_uptime(table, report, journal, samples):
    # sysinfo counts whole seconds and rounds up; /proc/uptime has hundredths.
    at = stamp_of(journal, "Running uptime check...")
    around = samples_between(samples, at - STAMP_MARGIN, at + STAMP_MARGIN)
    low = math.floor(around[0]["uptime"])
    high = math.ceil(around[-1]["uptime"]) + 1
    table.within("uptime.time (/proc/uptime, sampled)", low, high, report["uptime"].get("time"),
                 " s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("report")
    parser.add_argument("expected")
    parser.add_argument("--members", default="all")
    parser.add_argument("--journal")
    parser.add_argument("--samples")
    args = parser.parse_args()
    with open(args.report, "rb") as f:
        report = json.loads(f.read())
    journal = samples = None
    if args.journal:
        with open(args.journal) as f:
            journal = [line.rstrip("\n") for line in f]
    if args.samples:
        with open(args.samples) as f:
            samples = [json.loads(line) for line in f if line.endswith("\n")]
    members = args.members.split(",")
    exp = args.expected
    table = Table()
    wanted = lambda m: m in members or members == ["all"]
    if wanted("cpu"):
        check_cpu(table, report, journal, samples)
    if wanted("memory"):
        check_memory(table, report, journal, samples)
    if wanted("disk"):
        check_disk(table, exp, report, journal, samples)
    if wanted("uptime"):
        check_uptime(table, report, journal, samples)
    if wanted("services"):
        check_services(table, exp, report)
    if wanted("system"):
        check_system(table, exp, report)
    if wanted("directories"):
        check_directories(table, exp, report)
    if wanted("autocomplete"):
        check_autocomplete(table, exp, report)
    if wanted("mysql"):
        check_mysql(table, exp, report, journal)
    if wanted("logs"):
        check_logs(table, exp, report)
    if wanted("backups_cache_size"):
        check_backups(table, exp, report)
    if wanted("database_directories"):
        check_database_directories(table, exp, report)
    print(f"compare: {table.passed} passed, {table.failed} failed")
    sys.exit(1 if table.failed else 0)


if __name__ == "__main__":
    main()
