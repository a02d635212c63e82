// Whole seconds since boot.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: serverUptime on the real machine, through Deliver.
void GetServerUptime(const Config& cfg, Channel<Uptime>& out, WaitGroup& wg);

Uptime serverUptime(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
