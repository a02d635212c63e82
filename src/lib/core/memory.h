// Memory totals from the kernel's memory table.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetMemoryInfo(const Config& cfg, Channel<MemoryUsage>& out, WaitGroup& wg);

// The reading itself, on the given platform.
MemoryUsage memoryInfo(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
