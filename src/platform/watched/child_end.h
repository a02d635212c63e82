// The end of a run of a child process, for the command runner and the
// walks run in a child of their own: its output read until its end, its
// exit waited for, within a time limit for the whole run or a watch on its
// progress. The child leads a process group of its own, killed whenever
// the run ends early. A child that does not end within a second of that
// kill (held in the kernel by a file system that does not answer) is never
// waited for with a blocking call: it is left here, and reaped whenever it
// ends.
//
// This is the mechanism alone: it says what happened (ChildEnd), and what
// to make of a child given up on is its caller's (watched_work.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/unique_fd.h"
#include "platform/watched/progress.h"

namespace quorvane::platform {

// A watched run this long holds its report past the report's period: the
// status line names it while it lasts.
inline constexpr std::chrono::seconds kLongRun{30};

// A run without a limit on its whole, watched for progress instead.
// Progress is output on a pipe, or work done by the child or one of its
// descendants, or one of them able to run (progress.h): never being woken
// alone.
struct ProgressWatch {
  // Given up on after this long without progress: "no progress for Ns".
  std::chrono::milliseconds limit;
  // Called with true once the run has lasted kLongRun, and with false at
  // its end if it was; none when unset.
  std::function<void(bool lasting)> long_run = {};
};

// What became of a watched run's child, for its caller.
struct ChildEnd {
  bool given_up = false;                // killed for making no progress
  std::chrono::milliseconds waited{0};  // how long it had gone without progress then
  std::string where;                    // where it waited when given up on (WhereItWaits)
  bool left = false;                    // it did not end when killed: left here, pid below
  pid_t pid = 0;
  ProcessorTime cpu;  // what it (and its tree) had of the processors
};

struct EndRules {
  // The whole run's limit: "time limit of Nms ran out".
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // Or its progress watched.
  const ProgressWatch* watch = nullptr;
  // When set, the first kMostErrorBytes of the separate error stream are
  // kept here (else it is read and dropped).
  std::string* error_text = nullptr;
  // When set, what became of the child.
  ChildEnd* end = nullptr;
};

// How much of a child's error stream is kept, when it is kept at all.
inline constexpr std::size_t kMostErrorBytes = 65536;

// Without rules: reads out (and err, when valid: read, and kept in
// rules.error_text when that is set) to their ends, then reaps pid. With
// rules, as above. The output read so far comes with any error; the exit
// status fails the run as the command runner says ("exit status 1",
// "signal: killed").
Result<std::string> EndChild(pid_t pid, UniqueFd& out, UniqueFd& err, const EndRules& rules);

// Whether pid is a child left here that has not ended yet; reaps every
// left child that has.
bool StillLeft(pid_t pid);
// Reaps every left child that has ended.
void ReapLeft();

// The description of a signal as failure texts print it ("killed",
// "segmentation fault"), independent of the locale.
std::string SignalDescription(int signo);

// The failure text of a wait status ("exit status 3", "signal: killed").
std::string StatusText(int status);

}  // namespace quorvane::platform
