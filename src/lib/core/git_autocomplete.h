// The sites' directory tree three levels deep, with an emptiness flag each.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Puts exactly one record into out, then signals wg once.
void GetGitAutoCompleteDirectories(const Config& cfg, Channel<GitAutoCompleteDirectories>& out, WaitGroup& wg);

// The reading itself, on the given platform.
GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
