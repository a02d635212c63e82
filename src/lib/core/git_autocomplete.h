// The sites' directory tree three levels deep, as a flat list of full paths
// (level by level, each level grouped by parent, each group in byte order
// of names), each with a flag telling whether the directory is empty. Links
// are neither listed nor followed. Nothing is logged on failure: what
// cannot be read contributes nothing, and the list is present (possibly
// empty) whenever the reading runs.
//
// Levels 2 and 3 are inside the sites, where their customers write, so the
// listing keeps at most a budget of entries per site and in all (and of
// bytes in all): a site over it keeps its first entries and is not read
// further, and one line per cut site says so, once per cycle.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "lib/tools/filesystem.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: gitAutoCompleteDirectories on the real machine, through Deliver.
void GetGitAutoCompleteDirectories(const Config& cfg, Channel<GitAutoCompleteDirectories>& out,
                                   WaitGroup& wg);

// The budget the agent lists the sites under.
extern const tools::ListingBudget kListingBudget;

// Walked in a child of p's owner of watched work (apart.h): a site that
// does not answer keeps its level-1 entry, never opened (not empty), and
// the others are listed as usual.
GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg,
                                                      const platform::Platform& p);

// The same reading under another budget (the tests' smaller ones).
GitAutoCompleteDirectories gitAutoCompleteDirectoriesWithin(const Config& cfg,
                                                            const platform::Platform& p,
                                                            const tools::ListingBudget& budget);

}  // namespace quorvane
