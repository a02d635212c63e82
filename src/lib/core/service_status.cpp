#include "lib/core/service_status.h"

namespace quorvane {

ServiceStatus serviceStatus(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return ServiceStatus{};
}

void GetServiceStatus(const Config& cfg, Channel<ServiceStatus>& out, WaitGroup& wg) {
  out.Put(serviceStatus(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
