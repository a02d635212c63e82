// Processor busy share over a five-second window.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: cpuUsage on the real machine, through Deliver.
void GetCpuUsage(const Config& cfg, Channel<CpuUsage>& out, WaitGroup& wg);

CpuUsage cpuUsage(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
