// How far a child process has got, as the kernel shows it, and where it
// waits: what tells a slow walk from one held by a file system that does
// not answer. Reads /proc only, never the file systems the child reads, so
// it cannot hang on them itself.
//
// Progress is work done, not being scheduled: a task held by a hard NFS
// mount is woken at every retry of its request, in the same system call,
// for as long as the server is away, so counting its wake-ups would call
// it busy for ever. What changes only when work is done:
//   - the system call a task is in and its arguments (/proc/PID/syscall):
//     a walk asks about another name, or another directory, at every
//     answer it gets;
//   - what it has read and written (/proc/PID/io: bytes and calls);
//   - the files it holds open and how far into each it is
//     (/proc/PID/fd, /proc/PID/fdinfo: a directory read in many pieces
//     moves its offset with each, though the call looks the same).
// A task that is running or waiting for a processor (state R) is not held
// by anything but the processor: a walk starved by a busy server is slow,
// never stuck.
//
// The same looks say how busy the processors are for the walks: how long
// the tree has run, and how long it has waited on a run queue for a
// processor (/proc/PID/schedstat), which a wait for a disk or a mount
// never counts in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::platform {

// Processor time of a process tree: run, and waited for on a run queue.
struct ProcessorTime {
  std::chrono::nanoseconds ran{0};
  std::chrono::nanoseconds waited{0};
  ProcessorTime& operator+=(const ProcessorTime& other) {
    ran += other.ran;
    waited += other.waited;
    return *this;
  }
};

// The times of a schedstat file's text ("RAN WAITED SLICES", nanoseconds
// then a count); zero for any other text.
ProcessorTime ParseSchedstat(std::string_view text);

// A digest of what a process and its descendants have done, and whether
// one of them could run.
struct Progress {
  // Of the signals above, for every process of the tree; equal digests a
  // while apart mean that none of them did anything in between.
  uint64_t work = 0;
  // One of them was running or runnable when looked at.
  bool runnable = false;
  size_t processes = 0;
  // The tree's processor time so far, of the processes alive (or not yet
  // reaped) at the look; not part of the digest.
  ProcessorTime cpu;
};

// pid and its descendants (at most 64 of them, through
// /proc/PID/task/PID/children); zero processes for one that is gone.
Progress ProgressOf(pid_t pid);

// The processor time of pid and its descendants alone (their schedstat
// files), what a run's end reads: far cheaper than ProgressOf.
ProcessorTime ProcessorTimeOf(pid_t pid);

// Whether a tree has moved from earlier to now: its work changed, or it
// could run at both looks (one look could catch a held task at the moment
// a retry wakes it).
bool Moved(const Progress& earlier, const Progress& now);

// Where pid waits: the path its system call is about when it is one that
// names a file (a stat, an open: the directory it was opened in joined
// with the name, read from the child's memory) or a descriptor (a
// directory being read); else the longest path among the files it holds
// open (/proc/PID/fd), its standard three left out. For a walk held by a
// mount that does not answer, the deepest place it reached: the mount
// itself when it was about to enter it. Empty when there is none.
std::string WhereItWaits(pid_t pid);

// The mount that holds path, as /proc/self/mountinfo lists it, what
// `findmnt -T PATH` shows. Reads the mount table only, never the mount.
struct Mount {
  std::string type, source, point;
  // "TYPE SOURCE on MOUNT POINT" (say "nfs4 127.0.0.1:/srv/nfs on
  // /home/tavik/sites/nfs.example").
  std::string Text() const;
};
// Empty parts when it cannot be told.
Mount MountHolding(const std::string& path);
// MountHolding(path).Text(), or empty.
std::string MountOf(const std::string& path);

}  // namespace quorvane::platform
