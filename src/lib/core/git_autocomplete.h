// The sites' directory tree three levels deep, as a flat list of full paths
// (level by level, each level grouped by parent, each group in byte order
// of names), each with a flag telling whether the directory is empty. Links
// are neither listed nor followed. Nothing is logged on failure: what
// cannot be read contributes nothing, and the list is present (possibly
// empty) whenever the reading runs.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: gitAutoCompleteDirectories on the real machine, through Deliver.
void GetGitAutoCompleteDirectories(const Config& cfg, Channel<GitAutoCompleteDirectories>& out,
                                   WaitGroup& wg);

GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg,
                                                      const platform::Platform& p);

}  // namespace quorvane
