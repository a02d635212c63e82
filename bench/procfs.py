"""What the benchmarks' samplers read of a process in /proc, in one place.

Every reader returns None (or 0 for a size) when the process is gone, as
processes end while they are sampled.
"""
import os

CLK_TCK = os.sysconf("SC_CLK_TCK")


def read(path):
    """The file's text, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def stat_fields(pid):
    """/proc/PID/stat's fields from the state on (after the command's
    name, which may hold blanks), or None."""
    text = read(f"/proc/{pid}/stat")
    if not text:
        return None
    return text[text.rindex(")") + 2:].split()


def cpu_seconds(pid):
    """(own, reaped children's) CPU seconds: utime + stime, cutime +
    cstime; or None."""
    f = stat_fields(pid)
    if f is None:
        return None
    return (int(f[11]) + int(f[12])) / CLK_TCK, (int(f[13]) + int(f[14])) / CLK_TCK


def status_kib(pid, key):
    """A "KEY: N kB" line of /proc/PID/status (VmHWM, VmRSS...), or 0."""
    for line in (read(f"/proc/{pid}/status") or "").splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0
