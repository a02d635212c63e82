// Size of the backup tool's cache, measured with du.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetBackupsInfo(const Config& cfg, Channel<BackupsCache>& out, WaitGroup& wg);

// The reading itself, on the given platform.
BackupsCache backupsInfo(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
