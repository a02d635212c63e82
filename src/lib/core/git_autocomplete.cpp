#include "lib/core/git_autocomplete.h"

#include "lib/tools/filesystem.h"

namespace quorvane {
namespace {

constexpr int kLevels = 3;

}  // namespace

GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg,
                                                      const platform::Platform& p) {
  if (cfg.GetBool(kSkipAutoDir)) return GitAutoCompleteDirectories{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running Git autocomplete check...");
  const std::string root = tools::WithoutTrailingSlash(cfg.GetString(kSitesDirectory));

  // The whole list first, then the emptiness of each: a directory is tested
  // as it is at the end of the listing.
  std::vector<std::string> paths = tools::GetDirectoryLevels(root, kLevels);
  std::vector<bool> empty = tools::AreDirectoriesEmpty(paths);

  std::vector<Folder> folders;
  folders.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    folders.push_back(Folder{std::move(paths[i]), empty[i]});
  }
  return GitAutoCompleteDirectories{std::move(folders)};
}

void GetGitAutoCompleteDirectories(const Config& cfg, Channel<GitAutoCompleteDirectories>& out,
                                   WaitGroup& wg) {
  Deliver(out, wg, gitAutoCompleteDirectories(cfg, platform::Real()));
}

}  // namespace quorvane
