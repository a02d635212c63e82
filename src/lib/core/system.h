// Distribution, kernel release and the agent's installed package version.
// The first two come from the host information, which is all or nothing;
// the version from apt through one fixed bash pipeline. Failures are
// logged and leave the affected texts empty.
#pragma once

#include <string>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: systemInfo on the real machine, through Deliver.
void GetSystemInfo(const Config& cfg, Channel<System>& out, WaitGroup& wg);

System systemInfo(const Config& cfg, const platform::Platform& p);

// The version of the quorvane package that apt reports as installed, as
// the pipeline prints it; empty when apt knows none. When bash cannot be
// run or fails, logs "Could not get Agent version: ERROR" and returns "".
std::string getAgentVersion(const platform::Platform& p);

// The fixed pipeline getAgentVersion hands to bash; it takes no input from
// outside. The quoted argument of tr is a real line feed.
inline constexpr const char* kAgentVersionPipeline =
    "apt-cache policy quorvane | grep Installed | awk '{print $2}' | tr -d '\n'";

}  // namespace quorvane
