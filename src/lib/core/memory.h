// Memory totals from the kernel's memory table.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: memoryInfo on the real machine, through Deliver.
void GetMemoryInfo(const Config& cfg, Channel<MemoryUsage>& out, WaitGroup& wg);

MemoryUsage memoryInfo(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
