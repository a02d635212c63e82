// File-system access for the readings: listings, status with and without
// following links, the emptiness probe. Errors read "op path: reason"
// ("open /x: no such file or directory"). No interface: tests build real
// trees in temporary directories.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

enum class EntryType { kUnknown, kRegular, kDirectory, kSymlink, kOther };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;  // as the directory entry records it
};

// The entries of one directory, without "." and "..", sorted by name
// comparing bytes; links are not followed. When reading fails part-way the
// entries read so far come with the error ("open PATH: ...",
// "readdirent PATH: ...").
Result<std::vector<DirEntry>> ListDirectory(const std::string& path);

struct FileStatus {
  EntryType type = EntryType::kUnknown;
  uint64_t size = 0;    // bytes (st_size)
  uint64_t blocks = 0;  // 512-byte blocks allocated (st_blocks)
};

// Status following links ("stat PATH: ...").
Result<FileStatus> Stat(const std::string& path);
// Status of the link itself ("lstat PATH: ...").
Result<FileStatus> Lstat(const std::string& path);

// True only when the path opens as a directory and reading one name answers
// end-of-directory; false on any failure.
bool IsEmptyDirectory(const std::string& path);

}  // namespace quorvane::platform
