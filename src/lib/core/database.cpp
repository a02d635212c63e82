#include "lib/core/database.h"

namespace quorvane {

Database databasesSize(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return Database(std::in_place);
}

void GetDatabasesSize(const Config& cfg, Channel<Database>& out, WaitGroup& wg) {
  out.Put(databasesSize(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
