#include "lib/core/uptime.h"

namespace quorvane {

Uptime serverUptime(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return Uptime{};
}

void GetServerUptime(const Config& cfg, Channel<Uptime>& out, WaitGroup& wg) {
  out.Put(serverUptime(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
