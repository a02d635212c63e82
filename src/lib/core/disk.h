// Size and use of the root file system.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetDiskInfo(const Config& cfg, Channel<DiskUsage>& out, WaitGroup& wg);

// The reading itself, on the given platform.
DiskUsage diskInfo(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
