// File-system statistics of one path (the statfs call), reduced to the
// three counts the disk reading uses.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace quorvane::platform {

struct FsStats {
  uint64_t block_size = 0;    // f_bsize
  uint64_t blocks = 0;        // f_blocks: data blocks in all
  uint64_t blocks_avail = 0;  // f_bavail: free blocks for unprivileged users
};

// The counts for the file system holding path; all zero with
// "statfs PATH: reason" on failure.
Result<FsStats> Statfs(const std::string& path);

}  // namespace quorvane::platform
