#include "lib/tools/filesystem.h"

#include <string_view>

#include "platform/filesystem.h"

namespace quorvane::tools {
namespace {

using platform::EntryType;

// Lists dir (at path) into levels[depth] and, while levels remain, each of
// its sub-directories below, through descriptors relative to dir. Going
// depth first but appending per level gives the same order as taking the
// levels one after another.
void WalkLevels(platform::OpenDir& dir, const std::string& path, size_t depth,
                std::vector<std::vector<std::string>>& levels) {
  auto listing = platform::ReadDirectory(dir, path);  // errors: keep what was read
  std::vector<std::string>& here = levels[depth];
  const size_t first = here.size();
  for (const auto& entry : listing.value) {
    if (entry.type == EntryType::kDirectory) here.push_back(path + "/" + entry.name);
  }
  if (depth + 1 >= levels.size()) return;
  const size_t last = here.size();
  for (size_t i = first, k = 0; i < last; ++i) {
    while (listing.value[k].type != EntryType::kDirectory) ++k;
    const std::string& name = listing.value[k++].name;
    // The walk below appends to deeper levels only, so this stays valid.
    const std::string& child_path = here[i];
    auto child = platform::OpenDirectoryAt(dir, name, child_path);
    if (child.err.ok()) WalkLevels(child.value, child_path, depth + 1, levels);
  }
}

}  // namespace

std::vector<std::string> GetDirectories(const std::string& path) {
  std::vector<std::string> out;
  auto listing = platform::ListDirectory(path);
  for (const auto& entry : listing.value) {
    if (entry.type == EntryType::kDirectory) out.push_back(path + "/" + entry.name);
  }
  return out;
}

std::vector<std::string> GetDirectoryLevels(const std::string& root, int levels) {
  if (levels <= 0) return {};
  std::vector<std::vector<std::string>> per_level(static_cast<size_t>(levels));
  auto dir = platform::OpenDirectory(root);
  if (dir.err.ok()) WalkLevels(dir.value, root, 0, per_level);
  std::vector<std::string> out;
  size_t total = 0;
  for (const auto& level : per_level) total += level.size();
  out.reserve(total);
  for (auto& level : per_level) {
    for (auto& p : level) out.push_back(std::move(p));
  }
  return out;
}

bool IsDirectoryEmpty(const std::string& path) { return platform::IsEmptyDirectory(path); }

std::vector<bool> AreDirectoriesEmpty(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  std::string parent_path;
  platform::OpenDir parent;
  bool have_parent = false;
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
      out.push_back(IsDirectoryEmpty(path));
      continue;
    }
    std::string_view want = std::string_view(path).substr(0, slash);
    if (want.empty()) want = "/";
    if (!have_parent || want != parent_path) {
      parent_path.assign(want);
      auto opened = platform::OpenForLookup(parent_path);
      have_parent = true;
      parent = std::move(opened.value);  // not open on failure
    }
    if (!parent.is_open()) {
      out.push_back(IsDirectoryEmpty(path));
      continue;
    }
    out.push_back(platform::IsEmptyDirectoryAt(parent, path.substr(slash + 1)));
  }
  return out;
}

platform::Result<std::vector<std::string>> GetLogsDir(const std::string& path,
                                                      platform::Logger& log) {
  auto listing = platform::ListDirectory(path);
  if (!listing.err.ok()) {
    log.Print("Problems Scanning Logs Directories!");
    return platform::Error("problems scanning logs directories");
  }
  std::vector<std::string> names;
  for (auto& entry : listing.value) {
    if (entry.type == EntryType::kDirectory) names.push_back(std::move(entry.name));
  }
  return {std::move(names), {}};
}

std::string WithoutTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace quorvane::tools
