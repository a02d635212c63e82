// Distribution, kernel release and the agent's installed package version.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetSystemInfo(const Config& cfg, Channel<System>& out, WaitGroup& wg);

// The reading itself, on the given platform.
System systemInfo(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
