#include "lib/core/memory.h"

namespace quorvane {

MemoryUsage memoryInfo(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return MemoryUsage{};
}

void GetMemoryInfo(const Config& cfg, Channel<MemoryUsage>& out, WaitGroup& wg) {
  out.Put(memoryInfo(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
