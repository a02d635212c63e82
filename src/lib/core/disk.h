// Size and use of the root file system, from the statfs call: blocks
// reserved for the superuser count as used, so Used + Free = Total.
// A failed call is logged and yields the all-zero record.
#pragma once

#include <string>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"
#include "platform/statfs.h"

namespace quorvane {

// The collector the agent runs: diskInfo on the real machine, through Deliver.
void GetDiskInfo(const Config& cfg, Channel<DiskUsage>& out, WaitGroup& wg);

DiskUsage diskInfo(const Config& cfg, const platform::Platform& p);

// The reading for the file system holding path; diskInfo reads "/".
DiskUsage diskInfoAt(const Config& cfg, const platform::Platform& p, const std::string& path);

// The record for the counts, in wrapping 64-bit arithmetic; the percentage
// is used / total * 100 (divided first), 0 when total is 0.
DiskUsage diskUsageFrom(const platform::FsStats& stats);

// The record as the debug line shows it: "{4096000 1024000 3072000 75}".
std::string diskUsageText(const DiskUsage& usage);

}  // namespace quorvane
