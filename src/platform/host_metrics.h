// Readings of the machine itself: processor counters, memory table, uptime,
// host identity. The kernel's files are read from the directory named by
// HOST_PROC and the distribution files from the one named by HOST_ETC,
// when those are set and not empty, else from /proc and /etc; the uptime
// always comes from the sysinfo call. Nothing is kept between calls.
// This is a seam: tests replace it, or give the real one a pause that does
// not wait, so that no five-second wait happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/distribution.h"
#include "platform/error.h"
#include "platform/proc_parsers.h"
#include "platform/watched/command_runner.h"

namespace quorvane::platform {

struct HostInfo {
  std::string hostname;
  uint64_t uptime = 0;         // seconds
  uint64_t boot_time = 0;      // seconds since the epoch
  uint64_t procs = 0;          // processes running
  std::string os;              // "linux"
  std::string platform;        // distribution, e.g. "debian"; may be empty
  std::string kernel_version;  // uname release, e.g. "6.1.0-18-amd64"
  std::string kernel_arch;     // uname machine, e.g. "x86_64"
};

class HostMetrics {
 public:
  virtual ~HostMetrics() = default;
  // Busy percentage of all processors together over the interval: one
  // entry, or none when neither sample had a processor line. Fails with
  // "received two CPU counts: 1 != 0" when only one sample had it.
  virtual Result<std::vector<double>> CpuPercent(std::chrono::nanoseconds interval) = 0;
  // The memory table's figures; a table that cannot be opened reads as
  // empty (all zero). Fails when a used value is not a whole number.
  virtual Result<MemoryStats> VirtualMemory() = 0;
  // Whole seconds since boot (sysinfo); "sysinfo: reason" on failure.
  virtual Result<uint64_t> Uptime() = 0;
  // All or nothing: fails when the host name, the uname fields, the boot
  // time ("could not find btime", "wrong btime format", "wrong uptime
  // format"), the uptime or the process count cannot be determined. The
  // platform name never makes it fail.
  virtual Result<HostInfo> Info() = 0;
};

// What the real provider uses besides the kernel; tests replace parts.
struct HostMetricsOptions {
  // The pause between the two processor samples.
  std::function<void(std::chrono::nanoseconds)> pause;
  // Where the platform name comes from; its etc_dir is replaced at each
  // reading by the HOST_ETC directory, and a null runner by the real one.
  DistributionSources distribution;
};

// The real provider: pauses by sleeping and runs programs with the real
// runner unless the options say otherwise.
class SystemHostMetrics : public HostMetrics {
 public:
  explicit SystemHostMetrics(HostMetricsOptions options = {});
  Result<std::vector<double>> CpuPercent(std::chrono::nanoseconds interval) override;
  Result<MemoryStats> VirtualMemory() override;
  Result<uint64_t> Uptime() override;
  Result<HostInfo> Info() override;

 private:
  HostMetricsOptions options_;
};

HostMetrics& RealHostMetrics();

// HOST_PROC when set and not empty, else "/proc".
std::string ProcDir();
// HOST_ETC when set and not empty, else "/etc".
std::string EtcDir();

}  // namespace quorvane::platform
