// Allocated sizes of each site's web-server logs. Every sub-directory of
// LOGS_DIRECTORY is one site's log directory; each entry in it counts with
// its allocated size (blocks times 512, following links) towards the Apache
// error, nginx error or nginx access total by a fragment of its name.
// Failures are logged; the map is always present, empty when the logs
// directory cannot be read.
#pragma once

#include <string>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: logSizes on the real machine, through Deliver.
void GetLogSizes(const Config& cfg, Channel<LogsDirectories>& out, WaitGroup& wg);

// Walked in a child of p's owner of watched work (apart.h): a log
// directory that does not answer is left out, the others keep their
// entries.
LogsDirectories logSizes(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
