// Readings of the machine itself: processor counters, memory table, uptime,
// host identity. Honours HOST_PROC and HOST_ETC in place of /proc and /etc.
// This is a seam: tests replace it so that no five-second wait happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

class HostMetrics {
 public:
  virtual ~HostMetrics() = default;
  // Busy percentage of all processors together over the interval; empty
  // when neither sample had a processor line.
  virtual Result<std::vector<double>> CpuPercent(std::chrono::nanoseconds interval) = 0;
  // Whole seconds since boot (sysinfo).
  virtual Result<uint64_t> Uptime() = 0;
};

HostMetrics& RealHostMetrics();

}  // namespace quorvane::platform
