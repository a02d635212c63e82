#include "platform/watched/progress.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"
#include "platform/numbers.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace quorvane::platform {
namespace {

constexpr size_t kMostProcesses = 64;
constexpr size_t kMostDescriptors = 256;
constexpr size_t kProcFileBytes = 4096;
// A hosting server may have thousands of mounts.
constexpr size_t kMostMountInfoBytes = 4 << 20;

std::string ProcPath(pid_t pid, const std::string& rest) {
  return "/proc/" + std::to_string(pid) + rest;
}

std::string ReadProc(pid_t pid, const std::string& rest) {
  return ReadRegularFile(ProcPath(pid, rest), kProcFileBytes).value;
}

std::string LinkTarget(const std::string& link) {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The process's state letter from /proc/PID/stat, after its name (which
// may hold blanks and brackets).
char StateOf(pid_t pid) {
  const std::string stat = ReadProc(pid, "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The offset of a directory the descriptor reads ("pos:" of fdinfo when
// its "flags:" hold O_DIRECTORY), or empty: the offset of any other file
// may move without this process (a log another process writes through a
// descriptor it handed down), while what it reads itself counts in io.
std::string DirectoryOffset(std::string_view info) {
  const std::vector<std::string> lines = SplitLines(info);
  std::string_view pos, flags;  // views into lines
  for (std::string_view line : lines) {
    if (line.starts_with("pos:")) pos = line.substr(4);
    if (line.starts_with("flags:")) flags = line.substr(6);
  }
  const std::string digits(TrimSpace(flags));
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, 8);
  if (digits.empty() || (value & O_DIRECTORY) == 0) return {};
  return std::string(TrimSpace(pos));
}

// What the open files say: each one's target, and the offset of each
// directory being read.
void AddDescriptors(pid_t pid, std::string& into) {
  const std::string fds = ProcPath(pid, "/fd");
  auto listing = ListDirectory(fds);  // what could be read, on a failure
  size_t looked = 0;
  for (const DirEntry& entry : listing.value) {
    if (++looked > kMostDescriptors) break;
    into.append(entry.name).append("=").append(LinkTarget(fds + "/" + entry.name)).append("@");
    into.append(DirectoryOffset(ReadProc(pid, "/fdinfo/" + entry.name))).append("\n");
  }
}

// Adds one process's signals to the tree's.
void AddProcess(pid_t pid, std::string& work, Progress& into) {
  const char state = StateOf(pid);
  if (state == '?') return;  // gone
  ++into.processes;
  if (state == 'R') into.runnable = true;
  into.cpu += ParseSchedstat(ReadProc(pid, "/schedstat"));
  work.append(std::to_string(pid)).append(":");
  work.append(ReadProc(pid, "/syscall"));
  work.append(ReadProc(pid, "/io"));
  AddDescriptors(pid, work);
}

// A text of the process's memory that ends at its first zero byte, at most
// 4096 bytes; empty when it cannot be read.
std::string TextAt(pid_t pid, uint64_t address) {
  std::string out;
  char piece[256];
  while (out.size() < 4096) {
    iovec local{piece, sizeof piece};
    iovec remote{reinterpret_cast<void*>(address + out.size()), sizeof piece};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      // A piece that runs past the end of a page may not be readable
      // whole: byte by byte up to the page's end.
      remote.iov_len = local.iov_len = 1;
      if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != 1) return {};
      if (piece[0] == '\0') return out;
      out += piece[0];
      continue;
    }
    const std::string_view got(piece, static_cast<size_t>(n));
    const size_t end = got.find('\0');
    out.append(got.substr(0, end));
    if (end != std::string_view::npos) return out;
  }
  return {};
}

// The directory a call's descriptor argument names: the process's working
// directory for AT_FDCWD, else the descriptor's own path.
std::string DirectoryOf(pid_t pid, int64_t fd) {
  if (fd == AT_FDCWD) return LinkTarget(ProcPath(pid, "/cwd"));
  if (fd < 0) return {};
  return LinkTarget(ProcPath(pid, "/fd/" + std::to_string(fd)));
}

// The place the system call pid is blocked in is about, from
// /proc/PID/syscall ("NR ARG0 ARG1 ... SP PC", in hexadecimal but the
// number): the calls of a walk, which name a file or a descriptor.
std::string CallPlace(pid_t pid) {
  const std::string call = ReadProc(pid, "/syscall");
  const auto fields = SplitWhiteSpace(call);  // views into call
  if (fields.size() < 4) return {};           // "running", or not in a call
  auto number = ParseUint64(fields[0]);       // "-1" when not in a call
  if (!number.err.ok()) return {};
  auto arg = [&](size_t i) -> uint64_t {
    if (i + 1 >= fields.size()) return 0;
    return std::strtoull(std::string(fields[i + 1]).c_str(), nullptr, 16);
  };
  const auto fd = [&](size_t i) { return static_cast<int64_t>(static_cast<int32_t>(arg(i))); };
  switch (static_cast<long>(number.value)) {
    case SYS_openat:
    case SYS_newfstatat:
    case SYS_statx:
    case SYS_faccessat:
    case SYS_readlinkat:
      return JoinPath(DirectoryOf(pid, fd(0)), TextAt(pid, arg(1)));
#ifdef SYS_stat
    case SYS_stat:
    case SYS_lstat:
    case SYS_open:
    case SYS_access:
#endif
    case SYS_chdir:
      return JoinPath(DirectoryOf(pid, AT_FDCWD), TextAt(pid, arg(0)));
    case SYS_getdents64:
    case SYS_fstat:
    case SYS_fchdir:
    case SYS_read:
      return DirectoryOf(pid, fd(0));
    default:
      return {};
  }
}

// A mount table field with its octal escapes (\040 for a blank) undone.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

ProcessorTime ParseSchedstat(std::string_view text) {
  const auto fields = SplitWhiteSpace(text);  // views into text
  if (fields.size() != 3) return {};
  const Result<uint64_t> ran = ParseUint64(fields[0]);
  const Result<uint64_t> waited = ParseUint64(fields[1]);
  if (!ran.err.ok() || !waited.err.ok() || !ParseUint64(fields[2]).err.ok()) return {};
  // A tree's sum stays far below the int64 nanoseconds' 292 years unless a
  // field is not the kernel's.
  constexpr uint64_t kMost = uint64_t{1} << 60;
  if (ran.value > kMost || waited.value > kMost) return {};
  return {std::chrono::nanoseconds(static_cast<int64_t>(ran.value)),
          std::chrono::nanoseconds(static_cast<int64_t>(waited.value))};
}

namespace {

// Calls visit on pid and each of its descendants, at most kMostProcesses.
void ForTree(pid_t pid, const std::function<void(pid_t)>& visit) {
  std::vector<pid_t> seen{pid};
  for (size_t i = 0; i < seen.size(); ++i) {
    visit(seen[i]);
    auto children = ReadRegularFile(
        ProcPath(seen[i], "/task/" + std::to_string(seen[i]) + "/children"), kProcFileBytes);
    if (!children.err.ok()) continue;
    for (std::string_view field : SplitWhiteSpace(children.value)) {
      auto child = ParseUint64(field);
      if (child.err.ok() && seen.size() < kMostProcesses)
        seen.push_back(static_cast<pid_t>(child.value));
    }
  }
}

}  // namespace

Progress ProgressOf(pid_t pid) {
  Progress out;
  std::string work;
  ForTree(pid, [&](pid_t one) { AddProcess(one, work, out); });
  out.work = std::hash<std::string>{}(work);
  return out;
}

ProcessorTime ProcessorTimeOf(pid_t pid) {
  ProcessorTime out;
  ForTree(pid, [&](pid_t one) { out += ParseSchedstat(ReadProc(one, "/schedstat")); });
  return out;
}

bool Moved(const Progress& earlier, const Progress& now) {
  return now.work != earlier.work || now.processes != earlier.processes ||
         (now.runnable && earlier.runnable);
}

std::string WhereItWaits(pid_t pid) {
  if (std::string place = CallPlace(pid); !place.empty()) return place;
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
    std::string path = LinkTarget(fds + "/" + entry.name);
    if (!path.starts_with('/') || path.starts_with("/dev/") || path.starts_with("/proc/")) {
      continue;
    }
    if (path.size() > deepest.size()) deepest = std::move(path);
  }
  return deepest;
}

std::string Mount::Text() const {
  return point.empty() ? std::string() : type + " " + source + " on " + point;
}

std::string MountOf(const std::string& path) { return MountHolding(path).Text(); }

Mount MountHolding(const std::string& path) {
  auto table = ReadRegularFile("/proc/self/mountinfo", kMostMountInfoBytes);
  Mount best;
  for (std::string_view line : SplitLines(table.value)) {
    // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
    const auto fields = SplitWhiteSpace(line);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
    const std::string point = Unescaped(fields[4]);
    const bool holds =
        point == "/" || path == point ||
        (path.starts_with(point) && path.size() > point.size() && path[point.size()] == '/');
    // The last of equal mount points is the one on top.
    if (holds && point.size() >= best.point.size()) {
      best = {Unescaped(fields[dash + 1]), Unescaped(fields[dash + 2]), point};
    }
  }
  return best;
}

}  // namespace quorvane::platform
