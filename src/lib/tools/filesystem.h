// The file-system helpers of the site readings: the sub-directories of one
// directory, a tree of them taken level by level, the emptiness test, and
// the list of log directories. They never fail their caller: what cannot
// be read is left out (GetLogsDir alone reports that it failed).
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::tools {

// Paths ("path/name") of the entries of path that are directories, in the
// listing's byte order of names; a link to a directory is not one. When
// path cannot be opened the list is empty; when reading fails part-way the
// entries read before are used.
//
// The autocomplete reading does not call this once per directory: it takes
// GetDirectoryLevels, which gives the same lists but opens each directory
// relative to its open parent, where this opens path by its whole text and
// the kernel resolves every component again. Over a sites tree of many
// thousand directories that resolving is most of the work (bench/listing.cpp).
std::vector<std::string> GetDirectories(const std::string& path);

// What GetDirectories gives for root, then for each of those paths in turn,
// and so on, `levels` levels deep: every level whole before the next, each
// level grouped by parent in the parent level's order. Each directory is
// opened relative to its already open parent rather than by its whole path.
std::vector<std::string> GetDirectoryLevels(const std::string& root, int levels);

// True only when path opens as a directory and reading one name finds none;
// false when it holds any entry and when it cannot be opened or read.
bool IsDirectoryEmpty(const std::string& path);

// IsDirectoryEmpty of each path, in order. Runs of paths sharing a parent
// (as GetDirectoryLevels gives them) open that parent once and test each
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
