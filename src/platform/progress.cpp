/*
 * Walks a process tree through /proc, adding up scheduler counts, and separately picks the longest
 * path among one process's open files. Whatever cannot be read is skipped without an error, so a
 * process that is gone before its turn adds nothing.
 */
#include "platform/progress.h"

#include <unistd.h>

#include <vector>

#include "platform/filesystem.h"
#include "platform/numbers.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace quorvane::platform {
namespace {

constexpr size_t kMostProcesses = 64;
constexpr size_t kMostDescriptors = 256;
// A longer file is an error to ReadRegularFile, not cut short, so it counts as unreadable.
constexpr size_t kProcFileBytes = 4096;

std::string ProcPath(pid_t pid, const std::string& rest) {
  return "/proc/" + std::to_string(pid) + rest;
}

// Adds what /proc/PID/schedstat says of pid ("RUN_NS WAIT_NS TIMESLICES").
void AddSchedStat(pid_t pid, Progress& into) {
  auto text = ReadRegularFile(ProcPath(pid, "/schedstat"), kProcFileBytes);
  if (!text.err.ok()) return;
  const auto fields = SplitWhiteSpace(text.value);
  if (fields.size() < 3) return;
  auto ran = ParseUint64(fields[0]);
  auto times = ParseUint64(fields[2]);
  if (ran.err.ok()) into.ran_ns += ran.value;
  if (times.err.ok()) into.scheduled += times.value;
  ++into.processes;
}

}  // namespace

Progress ProgressOf(pid_t pid) {
  Progress out;
  std::vector<pid_t> seen{pid};
  // By index, since push_back below may move the vector's storage; children found join the end and
  // get their own turn.
  for (size_t i = 0; i < seen.size(); ++i) {
    AddSchedStat(seen[i], out);
    auto children = ReadRegularFile(
        ProcPath(seen[i], "/task/" + std::to_string(seen[i]) + "/children"), kProcFileBytes);
    if (!children.err.ok()) continue;
    for (std::string_view field : SplitWhiteSpace(children.value)) {
      auto child = ParseUint64(field);
      if (child.err.ok() && seen.size() < kMostProcesses)
        seen.push_back(static_cast<pid_t>(child.value));
    }
  }
  return out;
}

std::string WhereItWaits(pid_t pid) {
  const std::string fds = ProcPath(pid, "/fd");
  auto listing = ListDirectory(fds);  // what could be read, on a failure
  std::string deepest;
  size_t looked = 0;
  for (const DirEntry& entry : listing.value) {
    // The standard three are the agent's own streams (its log, for one).
    if (++looked > kMostDescriptors || entry.name == "0" || entry.name == "1" ||
        entry.name == "2") {
      continue;
    }
    char target[4096];
    // Reads the link's text without opening the target; no zero byte is added, hence the length n
    // below.
    const ssize_t n = ::readlink((fds + "/" + entry.name).c_str(), target, sizeof target);
    // Pipes and sockets read like "pipe:[4711]", with no leading slash.
    if (n <= 0 || target[0] != '/') continue;
    std::string path(target, static_cast<size_t>(n));
    if (path.starts_with("/dev/") || path.starts_with("/proc/")) continue;
    // Of equal lengths the first listed stays.
    if (path.size() > deepest.size()) deepest = std::move(path);
  }
  return deepest;
}

}  // namespace quorvane::platform
