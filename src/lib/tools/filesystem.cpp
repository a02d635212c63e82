#include "lib/tools/filesystem.h"

#include "platform/filesystem.h"

namespace quorvane::tools {

std::vector<std::string> GetDirectories(const std::string& path) {
  std::vector<std::string> out;
  auto listing = platform::ListDirectory(path);
  for (const auto& entry : listing.value) {
    if (entry.type == platform::EntryType::kDirectory) out.push_back(path + "/" + entry.name);
  }
  return out;
}

bool IsDirectoryEmpty(const std::string& path) { return platform::IsEmptyDirectory(path); }

platform::Result<std::vector<std::string>> GetLogsDir(const std::string& path,
                                                      platform::Logger& log) {
  auto listing = platform::ListDirectory(path);
  if (!listing.err.ok()) {
    log.Print("Problems Scanning Logs Directories!");
    return {{}, platform::Error("problems scanning logs directories")};
  }
  std::vector<std::string> names;
  for (const auto& entry : listing.value) {
    if (entry.type == platform::EntryType::kDirectory) names.push_back(entry.name);
  }
  return {std::move(names), {}};
}

}  // namespace quorvane::tools
