// Whether nginx, apache2 and mysql report themselves running, asked of the
// system's service program one after another. A check that cannot run or
// fails is logged and counts as not running.
#pragma once

#include <string>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: serviceStatus on the real machine, through Deliver.
void GetServiceStatus(const Config& cfg, Channel<ServiceStatus>& out, WaitGroup& wg);

ServiceStatus serviceStatus(const Config& cfg, const platform::Platform& p);

// Runs "service NAME status": true when it ends with status 0 and its
// standard output holds "Active: active (running)". A failed run logs
// "Error getting NAME service status: ERROR" and gives false.
bool checkService(const std::string& name, const platform::Platform& p);

}  // namespace quorvane
