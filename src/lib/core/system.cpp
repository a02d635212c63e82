#include "lib/core/system.h"

namespace quorvane {

System systemInfo(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return System{};
}

void GetSystemInfo(const Config& cfg, Channel<System>& out, WaitGroup& wg) {
  out.Put(systemInfo(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
