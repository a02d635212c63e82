#include "lib/core/git_autocomplete.h"

#include <set>
#include <string>
#include <vector>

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

namespace {

// The walk, in its child: every site but those that do not answer, which
// keep their level-1 entry (not empty: never opened).
GitAutoCompleteDirectories WalkListing(const Config& cfg, const platform::Platform& p,
                                       const tools::ListingBudget& budget,
                                       const platform::Apart& apart) {
  if (cfg.GetBool(kDebug)) p.log->Print("Running Git autocomplete check...");
  const std::string root = tools::WithoutTrailingSlash(cfg.GetString(kSitesDirectory));
  const std::set<std::string>& avoid = apart.avoid().names;

  // The whole list first, then the emptiness of each: a directory is tested
  // as it is at the end of the listing.
  tools::SiteListing listing = tools::GetSiteListing(root, budget, avoid);
  LogCuts(listing, budget, *p.log);
  std::vector<std::string>& paths = listing.paths;
  std::vector<bool> empty(paths.size(), false);
  std::vector<std::string> asked;  // all but the sites avoided
  std::vector<size_t> asked_at;
  asked.reserve(paths.size());
  asked_at.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!avoid.empty() && paths[i].size() > root.size() &&
        avoid.contains(paths[i].substr(root.size() + 1))) {
      continue;
    }
    asked.push_back(paths[i]);
    asked_at.push_back(i);
  }
  const std::vector<bool> answers = tools::AreDirectoriesEmpty(asked);
  for (size_t k = 0; k < answers.size(); ++k) empty[asked_at[k]] = answers[k];

  std::vector<Folder> folders;
  folders.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    folders.push_back(Folder{std::move(paths[i]), empty[i]});
  }
  return GitAutoCompleteDirectories{std::move(folders)};
}

}  // namespace

GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg,
                                                      const platform::Platform& p) {
  return gitAutoCompleteDirectoriesWithin(cfg, p, kListingBudget);
}

GitAutoCompleteDirectories gitAutoCompleteDirectoriesWithin(const Config& cfg,
                                                            const platform::Platform& p,
                                                            const tools::ListingBudget& budget) {
  if (cfg.GetBool(kSkipAutoDir)) return GitAutoCompleteDirectories{};
  // Apart from the agent: a site's tree or a mount that does not answer
  // holds the child, never the agent.
  return ReadApart<GitAutoCompleteDirectories>(
      p, SiteListingWatch(cfg),
      [&](const platform::Platform& here, const platform::Apart& apart) {
        return WalkListing(cfg, here, budget, apart);
      },
      GitAutoCompleteDirectories{std::vector<Folder>{}});
}

void GetGitAutoCompleteDirectories(const Config& cfg, Channel<GitAutoCompleteDirectories>& out,
                                   WaitGroup& wg) {
  Deliver(out, wg, gitAutoCompleteDirectories(cfg, platform::Real()));
}

}  // namespace quorvane
