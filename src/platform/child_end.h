// The end of a run of a child process, for the command runner and the
// walks run in a child of their own: its output read until its end, its
// exit waited for, within a time limit for the whole run or a watch on its
// progress. The child leads a process group of its own, killed whenever
// the run ends early. A child that does not end within a second of that
// kill (held in the kernel by a file system that does not answer) is never
// waited for with a blocking call: it goes to ProcessStalls (stalls.h),
// which reaps it whenever it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/stalls.h"
#include "platform/unique_fd.h"

namespace quorvane::platform {

struct EndRules {
  // The whole run's limit: "time limit of Nms ran out".
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // Or its progress watched: "no progress for Ns", with the notice of
  // ProcessStalls().GaveUp for the reading. Progress is output on a pipe,
  // or work done by the child or one of its descendants, or one of them
  // able to run (progress.h): never being woken alone.
  const Watch* watch = nullptr;
  std::string process = {};  // what the child is, for the notice ("du")
  // When set, the first kMostErrorBytes of the separate error stream are
  // kept here (else it is read and dropped).
  std::string* error_text = nullptr;
};

// How much of a child's error stream is kept, when it is kept at all.
inline constexpr std::size_t kMostErrorBytes = 65536;

// Without rules: reads out (and err, when valid: read, and kept in
// rules.error_text when that is set) to
// their ends, then reaps pid. With rules, as above. The output read so far
// comes with any error; the exit status fails the run as the command
// runner says ("exit status 1", "signal: killed").
Result<std::string> EndChild(pid_t pid, UniqueFd& out, UniqueFd& err, const EndRules& rules);

// The failure text of a wait status ("exit status 3", "signal: killed").
std::string StatusText(int status);

}  // namespace quorvane::platform
