#include "lib/core/database_sizes_on_disk.h"

namespace quorvane {

DatabaseSizesOnDisk databaseSizesOnDisk(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return DatabaseSizesOnDisk{};
}

void GetDatabaseSizesOnDisk(const Config& cfg, Channel<DatabaseSizesOnDisk>& out, WaitGroup& wg) {
  out.Put(databaseSizesOnDisk(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
