#include "lib/core/logs.h"

namespace quorvane {

LogsDirectories logSizes(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return LogsDirectories(std::in_place);
}

void GetLogSizes(const Config& cfg, Channel<LogsDirectories>& out, WaitGroup& wg) {
  out.Put(logSizes(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
