// Small file-system helpers of the site readings.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::tools {

// Paths ("path/name") of the sub-directories of path, sorted by name; links
// are not followed. Never fails: what could not be read is left out.
std::vector<std::string> GetDirectories(const std::string& path);

// True only when path is a directory that holds no entry.
bool IsDirectoryEmpty(const std::string& path);

// Names of the sub-directories of path, sorted; on a listing error logs
// "Problems Scanning Logs Directories!" and returns no list and an error.
platform::Result<std::vector<std::string>> GetLogsDir(const std::string& path,
                                                      platform::Logger& log);

}  // namespace quorvane::tools
