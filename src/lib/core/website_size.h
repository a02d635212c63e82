// Bytes held by each site directory, measured with du.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetWebsiteSizes(const Config& cfg, Channel<WebsiteSizes>& out, WaitGroup& wg);

// The reading itself, on the given platform.
WebsiteSizes websiteSizes(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
