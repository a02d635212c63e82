#include "lib/core/backups_cache.h"

namespace quorvane {

BackupsCache backupsInfo(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return BackupsCache{};
}

void GetBackupsInfo(const Config& cfg, Channel<BackupsCache>& out, WaitGroup& wg) {
  out.Put(backupsInfo(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
