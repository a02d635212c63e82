#include "lib/core/website_size.h"

namespace quorvane {

WebsiteSizes websiteSizes(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return WebsiteSizes{};
}

void GetWebsiteSizes(const Config& cfg, Channel<WebsiteSizes>& out, WaitGroup& wg) {
  out.Put(websiteSizes(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
