#include "lib/core/cpu.h"

namespace quorvane {

CpuUsage cpuUsage(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return CpuUsage{};
}

void GetCpuUsage(const Config& cfg, Channel<CpuUsage>& out, WaitGroup& wg) {
  out.Put(cpuUsage(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
