// How far a child process has got, as the kernel counts it, and where it
// waits: what tells a slow walk from one held by a file system that does
// not answer. Reads /proc only, never the file systems the child reads, so
// it cannot hang on them itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::platform {

// The processor time that a process and its descendants have had and how
// many times they were scheduled (/proc/PID/schedstat). A process waiting
// for an answer that never comes is never scheduled, so two equal samples
// a while apart mean that none of them moved; one that works, however
// slowly, is scheduled at every answer it gets.
struct Progress {
  uint64_t ran_ns = 0;
  uint64_t scheduled = 0;
  size_t processes = 0;
  bool operator==(const Progress&) const = default;
};

// pid and its descendants (at most 64 of them, through
// /proc/PID/task/PID/children); all zero for a process that is gone.
Progress ProgressOf(pid_t pid);

// The longest path among the files pid holds open (/proc/PID/fd), its
// standard three left out: for a walk, the directory it was reading when
// it stopped. Empty when it holds none.
std::string WhereItWaits(pid_t pid);

}  // namespace quorvane::platform
