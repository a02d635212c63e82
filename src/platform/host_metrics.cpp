/*
 * Reads processor, memory, uptime and identity figures from the kernel's files and system calls
 * and hands the texts to the parsers. The helpers at the top each fetch one figure or an error,
 * and Info chains them, returning at the first failure. Directories are looked up in the
 * environment at each reading, so a change takes effect on the next call. The options, completed
 * once in the constructor, are the provider's only state.
 */
#include "platform/host_metrics.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/distribution.h"
#include "platform/filesystem.h"
#include "platform/numbers.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace quorvane::platform {
namespace {

std::string DirFromEnv(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The processor line of the stat file now; a file that cannot be read
// simply has none.
std::optional<CpuTimes> SampleCpu() {
  Result<std::string> text = ReadFile(ProcDir() + "/stat");
  if (!text.err.ok()) return std::nullopt;
  return ParseCpuLine(text.value);
}

Result<uint64_t> SysinfoUptime() {
  struct sysinfo info {};
  // errno has to be read before another call can overwrite it.
  if (::sysinfo(&info) != 0) return Error("sysinfo: " + ErrnoText(errno));
  return {static_cast<uint64_t>(info.uptime), {}};
}

// Seconds since the epoch at boot: the btime line of the stat file; where
// that file cannot be read (some containers), now minus the uptime file's
// first figure.
Result<uint64_t> BootTime() {
  std::string dir = ProcDir();
  Result<std::string> stat = ReadFile(dir + "/stat");
  if (stat.err.ok()) {
    for (const std::string& line : SplitLines(stat.value)) {
      std::vector<std::string_view> f = SplitWhiteSpace(line);
      // The first btime line decides: if it is malformed the reading fails, and later lines are
      // not tried.
      if (f.empty() || f[0] != "btime") continue;
      if (f.size() < 2) return Error("wrong btime format");
      Result<uint64_t> btime = ParseUint64(f[1]);
      if (!btime.err.ok()) return Error("wrong btime format");
      return {btime.value, {}};
    }
    // A readable stat file without the line is an error; the uptime file is consulted only when
    // stat could not be read.
    return Error("could not find btime");
  }
  Result<std::string> uptime = ReadFile(dir + "/uptime");
  if (!uptime.err.ok()) return uptime.err;
  std::vector<std::string_view> f = SplitWhiteSpace(uptime.value);
  if (f.empty()) return Error("wrong uptime format");
  Result<double> seconds = ParseDouble(f[0]);
  if (!seconds.err.ok() || seconds.value < 0) return Error("wrong uptime format");
  auto now = static_cast<double>(std::time(nullptr));
  // An uptime of 100.75 floors to 100, so a clock at 1700000100 gives 1700000000. The clamp
  // matters because converting a negative double to an unsigned type is undefined.
  return {static_cast<uint64_t>(std::max(0.0, now - std::floor(seconds.value))), {}};
}

// Processes: the entries of the process directory named by a number.
Result<uint64_t> ProcessCount() {
  Result<std::vector<DirEntry>> entries = ListDirectory(ProcDir());
  if (!entries.err.ok()) return entries.err;
  uint64_t count = 0;
  for (const DirEntry& e : entries.value) {
    // "4711" counts, "12a" and "self" do not. The search also returns npos for an empty name,
    // hence the separate test.
    if (!e.name.empty() && e.name.find_first_not_of("0123456789") == std::string::npos) {
      ++count;
    }
  }
  return {count, {}};
}

}  // namespace

std::string ProcDir() { return DirFromEnv("HOST_PROC", "/proc"); }
std::string EtcDir() { return DirFromEnv("HOST_ETC", "/etc"); }

SystemHostMetrics::SystemHostMetrics(HostMetricsOptions options) : options_(std::move(options)) {
  // Calling an empty std::function throws, so CpuPercent relies on this default being filled in.
  if (!options_.pause) {
    options_.pause = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  }
  if (options_.distribution.runner == nullptr) options_.distribution.runner = &RealCommandRunner();
}

Result<std::vector<double>> SystemHostMetrics::CpuPercent(std::chrono::nanoseconds interval) {
  std::optional<CpuTimes> before = SampleCpu();
  options_.pause(interval);
  std::optional<CpuTimes> after = SampleCpu();
  // The combined processor line counts as one processor entry, so each sample yields 0 or 1.
  int count_before = before ? 1 : 0;
  int count_after = after ? 1 : 0;
  if (count_before != count_after) {
    return Error("received two CPU counts: " + std::to_string(count_before) +
                 " != " + std::to_string(count_after));
  }
  // The counts are equal here, so testing one sample covers both: neither had the line, and the
  // result is an empty list without error.
  if (!before) return {};
  return {{BusyPercent(*before, *after)}, {}};
}

Result<MemoryStats> SystemHostMetrics::VirtualMemory() {
  Result<std::string> text = ReadFile(ProcDir() + "/meminfo");
  // The read error is dropped and empty text parsed in its place; an error from the parser itself
  // still reaches the caller.
  return ParseMeminfo(text.err.ok() ? text.value : std::string());
}

Result<uint64_t> SystemHostMetrics::Uptime() { return SysinfoUptime(); }

Result<HostInfo> SystemHostMetrics::Info() {
  HostInfo info;
  struct utsname names {};
  if (::uname(&names) != 0) return Error("uname: " + ErrnoText(errno));
  info.hostname = names.nodename;
  info.kernel_version = names.release;
  info.kernel_arch = names.machine;
  info.os = "linux";

  Result<uint64_t> boot = BootTime();
  // Returning the error alone discards the fields already filled, so no caller sees half an
  // answer.
  if (!boot.err.ok()) return boot.err;
  info.boot_time = boot.value;

  Result<uint64_t> uptime = SysinfoUptime();
  if (!uptime.err.ok()) return uptime.err;
  info.uptime = uptime.value;

  Result<uint64_t> procs = ProcessCount();
  if (!procs.err.ok()) return procs.err;
  info.procs = procs.value;

  // Working on a copy leaves the stored options unchanged while the directory follows the current
  // environment.
  DistributionSources distribution = options_.distribution;
  distribution.etc_dir = EtcDir();
  info.platform = PlatformName(distribution);
  return {info, {}};
}

HostMetrics& RealHostMetrics() {
  // Built on first use, with initialization that is thread-safe by the language, and shared by all
  // callers of this function.
  static SystemHostMetrics metrics;
  return metrics;
}

}  // namespace quorvane::platform
