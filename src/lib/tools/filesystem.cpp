#include "lib/tools/filesystem.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/filesystem.h"

namespace quorvane::tools {
namespace {

using platform::EntryType;

// One walk of the sites' tree under a ListingBudget: what the whole
// listing may still take, and the three levels as they are kept.
class BudgetedWalk {
 public:
  explicit BudgetedWalk(const ListingBudget& budget)
      : budget_(budget), entries_left_(budget.total), bytes_left_(budget.total_bytes) {}

  bool spent() const { return entries_left_ == 0; }

  // Keeps path in level when the whole listing's budget allows it.
  bool Take(std::vector<std::string>& level, std::string path) {
    const size_t bytes = budget_.entry_bytes(path);
    if (entries_left_ == 0 || bytes > bytes_left_) {
      entries_left_ = 0;  // nothing after a refusal, so the order is kept
      return false;
    }
    --entries_left_;
    bytes_left_ -= bytes;
    level.push_back(std::move(path));
    return true;
  }

  // Levels 2 and 3 of one site, within its budget and what is left of the
  // whole listing's; site is open, site_path its path. Returns the cut, if
  // any.
  std::optional<ListingCut> Site(const platform::OpenDir& root, const std::string& name,
                                 const std::string& site_path) {
    auto site = platform::OpenDirectoryAt(root, name, site_path);
    if (!site.err.ok()) return std::nullopt;
    site_left_ = budget_.per_site;
    seen_ = 0;
    // errors: keep what was read
    auto children = platform::ReadSubdirectories(site.value, site_path, Limit());
    if (auto cut = Keep(name, children.value, site_path, level2)) return cut;
    const std::vector<std::string>& names = children.value.first;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string child_path = site_path + "/" + names[i];
      auto child = platform::OpenDirectoryAt(site.value, names[i], child_path);
      if (!child.err.ok()) continue;
      if (Limit() == 0) {
        // Nothing more may be kept: this site is cut only if there was more.
        auto more = platform::ReadSubdirectories(child.value, child_path, 0);
        if (more.value.count == 0) continue;
        seen_ += more.value.count;
        return Cut(name);
      }
      auto grandchildren = platform::ReadSubdirectories(child.value, child_path, Limit());
      if (auto cut = Keep(name, grandchildren.value, child_path, level3)) return cut;
    }
    return std::nullopt;
  }

  std::vector<std::string> level1, level2, level3;

 private:
  // What the next listing may keep: the site's budget or, when smaller,
  // what is left of the whole listing's.
  size_t Limit() const { return std::min(site_left_, entries_left_); }

  // Takes the names found in parent into level, as far as the budgets go.
  std::optional<ListingCut> Keep(const std::string& site, const platform::SubdirectoryNames& found,
                                 const std::string& parent_path, std::vector<std::string>& level) {
    seen_ += found.count;
    for (const std::string& name : found.first) {
      if (!Take(level, parent_path + "/" + name)) return Cut(site);
      --site_left_;
    }
    if (found.count > found.first.size()) return Cut(site);
    return std::nullopt;
  }

  ListingCut Cut(const std::string& site) const {
    return ListingCut{site, seen_, entries_left_ == 0 || entries_left_ < site_left_};
  }

  const ListingBudget& budget_;
  size_t entries_left_;
  size_t bytes_left_;
  size_t site_left_ = 0;
  size_t seen_ = 0;
};

}  // namespace

std::vector<std::string> GetDirectories(const std::string& path) {
  std::vector<std::string> out;
  auto listing = platform::ListDirectory(path);
  for (const auto& entry : listing.value) {
    if (entry.type == EntryType::kDirectory) out.push_back(path + "/" + entry.name);
  }
  return out;
}

SiteListing GetSiteListing(const std::string& root, const ListingBudget& budget,
                           const std::set<std::string>& avoid) {
  SiteListing out;
  auto dir = platform::OpenDirectory(root);
  if (!dir.err.ok()) return out;
  BudgetedWalk walk(budget);
  // errors: keep what was read
  auto sites = platform::ReadSubdirectories(dir.value, root, budget.total);
  const std::vector<std::string>& names = sites.value.first;
  size_t listed = 0;
  while (listed < names.size() && walk.Take(walk.level1, root + "/" + names[listed])) ++listed;
  out.sites_left_out = sites.value.count - listed;
  for (size_t i = 0; i < listed; ++i) {
    if (walk.spent()) {
      if (out.sites_not_read++ == 0) out.first_not_read = names[i];
      continue;
    }
    if (avoid.contains(names[i])) continue;  // listed, never opened: it does not answer
    if (auto cut = walk.Site(dir.value, names[i], walk.level1[i])) out.cuts.push_back(*cut);
  }
  out.paths = std::move(walk.level1);
  out.paths.reserve(out.paths.size() + walk.level2.size() + walk.level3.size());
  for (auto* level : {&walk.level2, &walk.level3}) {
    for (auto& p : *level) out.paths.push_back(std::move(p));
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
