// Allocated sizes of each site's web-server logs.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetLogSizes(const Config& cfg, Channel<LogsDirectories>& out, WaitGroup& wg);

// The reading itself, on the given platform.
LogsDirectories logSizes(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
