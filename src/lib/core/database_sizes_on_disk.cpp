#include "lib/core/database_sizes_on_disk.h"

#include <utility>

#include "lib/core/apart.h"
#include "platform/tree_walk.h"

namespace quorvane {

platform::Result<std::vector<platform::DirEntry>> getAllDatabaseDirs(
    const std::string& path, const std::set<std::string>& avoid) {
  auto listing = platform::ListDirectory(path);
  if (!listing.err.ok()) return listing.err;
  std::vector<platform::DirEntry> dirs;
  for (platform::DirEntry& entry : listing.value) {
    if (avoid.contains(entry.name)) continue;  // not even asked about: it does not answer
    platform::EntryType type = entry.type;
    if (type == platform::EntryType::kUnknown) {
      // The file system keeps no type in its entries: ask the entry itself.
      auto status = platform::Lstat(path + "/" + entry.name);
      if (!status.err.ok()) return status.err;
      type = status.value.type;
    }
    if (type == platform::EntryType::kDirectory) dirs.push_back(std::move(entry));
  }
  return {std::move(dirs), {}};
}

namespace {

// The walk, in its child: every database directory but those that do not
// answer.
DatabaseSizesOnDisk WalkDatabaseDirectories(const Config& cfg, const platform::Platform& p,
                                            const platform::Apart& apart) {
  const bool debug = cfg.GetBool(kDebug);
  if (debug) p.log->Print("Running database size check...");

  const std::string base = cfg.GetString(kDatabaseDirectory);
  // A data directory that cannot be listed simply has no databases.
  auto dirs = getAllDatabaseDirs(base, apart.avoid().names);

  SizeDirMap sizes;
  for (const platform::DirEntry& entry : dirs.value) {
    const std::string root = base + entry.name;  // no separator: base is a prefix
    uint64_t size = platform::SumTreeSizes(root, [&](const platform::Error& err) {
      p.log->Print("Error getting database: " + entry.name + " size: " + err.message());
    });
    if (debug) p.log->Print("Size of " + entry.name + ": " + std::to_string(size) + " bytes");
    sizes[entry.name] = SizeDir{size};
  }
  return DatabaseSizesOnDisk{std::move(sizes)};
}

}  // namespace

DatabaseSizesOnDisk databaseSizesOnDisk(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipDatabases)) return DatabaseSizesOnDisk{};
  // Apart from the agent: a database directory or a mount that does not
  // answer holds the child, never the agent.
  return ReadApart<DatabaseSizesOnDisk>(
      p, DatabaseDirectoriesWatch(cfg),
      [&](const platform::Platform& here, const platform::Apart& apart) {
        return WalkDatabaseDirectories(cfg, here, apart);
      },
      DatabaseSizesOnDisk{SizeDirMap{}});
}

void GetDatabaseSizesOnDisk(const Config& cfg, Channel<DatabaseSizesOnDisk>& out, WaitGroup& wg) {
  Deliver(out, wg, databaseSizesOnDisk(cfg, platform::Real()));
}

}  // namespace quorvane
