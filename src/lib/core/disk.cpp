#include "lib/core/disk.h"

namespace quorvane {

DiskUsage diskInfo(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return DiskUsage{};
}

void GetDiskInfo(const Config& cfg, Channel<DiskUsage>& out, WaitGroup& wg) {
  out.Put(diskInfo(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
