// The file-system helpers of the site readings: the sub-directories of one
// directory, a tree of them taken level by level, the emptiness test, and
// the list of log directories. They never fail their caller: what cannot
// be read is left out (GetLogsDir alone reports that it failed).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::tools {

// Paths ("path/name") of the entries of path that are directories, in the
// listing's byte order of names; a link to a directory is not one. When
// path cannot be opened the list is empty; when reading fails part-way the
// entries read before are used.
//
// The site listing does not call this once per directory: it takes
// GetSiteListing, which gives the same lists but opens each directory
// relative to its open parent, where this opens path by its whole text and
// the kernel resolves every component again. Over a sites tree of many
// thousand directories that resolving is most of the work (bench/listing.cpp).
std::vector<std::string> GetDirectories(const std::string& path);

// How much of the sites' tree the listing keeps. Level 1 (one directory per
// site) is the platform's; levels 2 and 3 are inside a site, where its
// customer writes, so they are bounded per site as well as in all.
struct ListingBudget {
  size_t per_site;     // entries of one site's levels 2 and 3
  size_t total;        // entries of the whole listing, the sites included
  size_t total_bytes;  // what the whole listing adds to the report
  // What one path adds to the report, in bytes.
  size_t (*entry_bytes)(std::string_view path);
};

// A site whose entries the budget cut.
struct ListingCut {
  std::string site;            // the level-1 directory's name
  size_t entries_at_cut;       // its entries found up to the cut, kept or not
  bool whole_listing = false;  // cut by the whole listing's budget, not the site's
};

struct SiteListing {
  std::vector<std::string> paths;
  std::vector<ListingCut> cuts;  // in the sites' order
  // Sites after the whole listing's budget was spent: listed at level 1,
  // not opened.
  size_t sites_not_read = 0;
  std::string first_not_read;  // the first of them
  // Sites beyond the whole listing's budget at level 1 itself: not listed.
  size_t sites_left_out = 0;
};

// The directories below root three levels deep, as GetDirectories gives
// them level after level: level 1 whole, then level 2, then level 3, each
// level grouped by parent in the parent level's order. Each directory is
// opened relative to its already open parent rather than by its whole path.
//
// Within the budget: a site keeps its first entries in that order (level 2
// before level 3) until its own budget or the whole listing's is spent,
// and nothing after; a later site is not opened once the whole listing's
// budget is spent. The walk stops reading into a site at its cut, and
// holds no more names than the budget keeps (ReadSubdirectories).
//
// A site named in avoid (one whose file system does not answer) is listed
// at level 1, as the sites directory names it, and never opened.
SiteListing GetSiteListing(const std::string& root, const ListingBudget& budget,
                           const std::set<std::string>& avoid = {});

// True only when path opens as a directory and reading one name finds none;
// false when it holds any entry and when it cannot be opened or read.
bool IsDirectoryEmpty(const std::string& path);

// IsDirectoryEmpty of each path, in order. Runs of paths sharing a parent
// (as GetSiteListing gives them) open that parent once and test each
// path relative to it.
std::vector<bool> AreDirectoriesEmpty(const std::vector<std::string>& paths);

// Names of the entries of path that are directories, in byte order; a link
// to a directory is not one. When the listing fails at all (open or
// part-way) it logs "Problems Scanning Logs Directories!" and returns no
// names and the error "problems scanning logs directories".
platform::Result<std::vector<std::string>> GetLogsDir(const std::string& path,
                                                      platform::Logger& log);

// path with one trailing "/" removed, if it ends in one: "/a/" and "/a"
// give "/a", "/a//" gives "/a/", and "/" gives "".
std::string WithoutTrailingSlash(const std::string& path);

}  // namespace quorvane::tools
