// Bytes held on disk by each database directory.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetDatabaseSizesOnDisk(const Config& cfg, Channel<DatabaseSizesOnDisk>& out, WaitGroup& wg);

// The reading itself, on the given platform.
DatabaseSizesOnDisk databaseSizesOnDisk(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
