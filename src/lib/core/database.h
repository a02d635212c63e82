// Size of every schema as the MySQL server counts it.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetDatabasesSize(const Config& cfg, Channel<Database>& out, WaitGroup& wg);

// The reading itself, on the given platform.
Database databasesSize(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
