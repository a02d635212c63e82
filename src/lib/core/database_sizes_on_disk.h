// Bytes held on disk by each database directory: the sub-directories of
// DATABASE_DIRECTORY, each measured as the sum of the status sizes of
// everything beneath it, links not followed. DATABASE_DIRECTORY is a text
// prefix: a database's path is it followed directly by the entry's name.
// Failures are logged and yield the record form of a failed reading.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: databaseSizesOnDisk on the real machine, through Deliver.
void GetDatabaseSizesOnDisk(const Config& cfg, Channel<DatabaseSizesOnDisk>& out, WaitGroup& wg);

// Dirs absent when skipped, present (possibly empty) otherwise. Walked in
// a child of p's owner of watched work (apart.h): a database directory
// that does not answer is left out, the others keep their entries.
DatabaseSizesOnDisk databaseSizesOnDisk(const Config& cfg, const platform::Platform& p);

// The entries of path that are directories themselves (a link to one is
// not), in byte order of their names, but those named in avoid, which are
// not asked about. When the listing fails at any point the list is empty
// and the error says why.
platform::Result<std::vector<platform::DirEntry>> getAllDatabaseDirs(
    const std::string& path, const std::set<std::string>& avoid = {});

}  // namespace quorvane
