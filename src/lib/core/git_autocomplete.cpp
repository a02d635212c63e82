#include "lib/core/git_autocomplete.h"

#include <string>

#include "lib/core/apart.h"
#include "lib/core/json.h"
#include "lib/tools/filesystem.h"
#include "platform/error.h"

namespace quorvane {
namespace {

// One site's entries and the whole listing's: well above every site and
// server of an ordinary shape, well below what keeps a report small enough
// for the receiver and the agent's memory (README.Debian says why).
constexpr size_t kEntriesPerSite = 10'000;
constexpr size_t kEntriesInAll = 100'000;
constexpr size_t kListingBytes = 8 * 1024 * 1024;

// One line per site that was cut, then one for the sites not read at all:
// said once per cycle, at the warning priority.
void LogCuts(const tools::SiteListing& listing, const tools::ListingBudget& budget,
             platform::Logger& log) {
  const std::string whole = "budget " + std::to_string(budget.total) + " entries and " +
                            std::to_string(budget.total_bytes) + " bytes for the whole listing";
  if (listing.sites_left_out > 0) {
    log.Print("Site listing leaves out " + std::to_string(listing.sites_left_out) +
              " sites: " + whole);
  }
  for (const tools::ListingCut& cut : listing.cuts) {
    log.Print(
        "Site listing cut in " + platform::Quoted(cut.site) + " at " +
        std::to_string(cut.entries_at_cut) + " entries: " +
        (cut.whole_listing ? whole : "budget " + std::to_string(budget.per_site) + " per site"));
  }
  if (listing.sites_not_read > 0) {
    log.Print("Site listing does not read " + std::to_string(listing.sites_not_read) +
              " sites from " + platform::Quoted(listing.first_not_read) + " on: " + whole);
  }
}

}  // namespace

const tools::ListingBudget kListingBudget{kEntriesPerSite, kEntriesInAll, kListingBytes,
                                          EncodedFolderSize};

GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg,
                                                      const platform::Platform& p) {
  return gitAutoCompleteDirectoriesWithin(cfg, p, kListingBudget);
}

GitAutoCompleteDirectories gitAutoCompleteDirectoriesWithin(const Config& cfg,
                                                            const platform::Platform& p,
                                                            const tools::ListingBudget& budget) {
  if (cfg.GetBool(kSkipAutoDir)) return GitAutoCompleteDirectories{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running Git autocomplete check...");
  const std::string root = tools::WithoutTrailingSlash(cfg.GetString(kSitesDirectory));

  // The whole list first, then the emptiness of each: a directory is tested
  // as it is at the end of the listing.
  tools::SiteListing listing = tools::GetSiteListing(root, budget);
  LogCuts(listing, budget, *p.log);
  std::vector<std::string>& paths = listing.paths;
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
  // Apart from the agent: a site's tree or a mount that does not answer
  // holds the child, never the agent.
  Deliver(out, wg,
          ReadApart(cfg, platform::Real(), SiteListingWatch(cfg), cfg.GetBool(kSkipAutoDir),
                    gitAutoCompleteDirectories, GitAutoCompleteDirectories{std::vector<Folder>{}}));
}

}  // namespace quorvane
