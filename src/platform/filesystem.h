// File-system access for the readings: listings, status with and without
// following links, the emptiness probe, and directories held open so that
// their entries can be reached relative to them. Errors read
// "op path: reason" ("open /x: no such file or directory"). Every
// descriptor is opened close-on-exec and closed before the call returns,
// except those owned by an OpenDir. No interface: tests build real trees in
// temporary directories.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace quorvane::platform {

enum class EntryType { kUnknown, kRegular, kDirectory, kSymlink, kOther };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;  // as the directory entry records it
};

// The entries of one directory, without "." and "..", sorted by name
// comparing bytes; links are not followed. The type is the one the entry
// records; where the file system records none, the entry's own status
// (not following links) supplies it. When reading fails part-way the
// entries read so far come with the error ("open PATH: ...",
// "readdirent PATH: ...").
Result<std::vector<DirEntry>> ListDirectory(const std::string& path);

struct FileStatus {
  EntryType type = EntryType::kUnknown;
  uint64_t size = 0;    // bytes (st_size)
  uint64_t blocks = 0;  // 512-byte blocks allocated (st_blocks)
};

// Status of path, of a link itself rather than what it points to
// ("lstat PATH: ...").
Result<FileStatus> Lstat(const std::string& path);

// True only when the path opens as a directory and reading one name answers
// end-of-directory; false on any failure. Reads at most one buffer of names,
// and never blocks on a FIFO.
bool IsEmptyDirectory(const std::string& path);

// A directory held open by its descriptor, closed when the OpenDir goes.
// Opening its entries relative to it saves resolving the whole path again,
// which is what a walk over many directories spends most of its time on.
class OpenDir {
 public:
  OpenDir() = default;

  bool is_open() const { return fd_.valid(); }

 private:
  explicit OpenDir(UniqueFd fd) : fd_(std::move(fd)) {}
  friend struct OpenDirAccess;
  UniqueFd fd_;
};

// Opens path as a directory to be read ("open PATH: reason").
Result<OpenDir> OpenDirectory(const std::string& path);

// Opens the entry name of parent as a directory to be read, following a
// link as opening by path would; path is parent's path, "/" and name, and
// only names the directory in the error text ("open PATH: reason").
Result<OpenDir> OpenDirectoryAt(const OpenDir& parent, const std::string& name,
                                const std::string& path);

// Opens path only to reach its entries (no right to read it is needed, and
// it cannot be listed): the parent handed to IsEmptyDirectoryAt.
Result<OpenDir> OpenForLookup(const std::string& path);

// The entries of dir, as ListDirectory gives them; path names dir in the
// error text ("readdirent PATH: reason"). Reads dir to its end, so call it
// once per OpenDir.
Result<std::vector<DirEntry>> ReadDirectory(OpenDir& dir, const std::string& path);

// The names of dir's entries that are directories (a link to one is not),
// at most `limit` of them: the first in byte order. count is how many dir
// holds. Holds no more than `limit` names at any time, however many dir
// has, so a directory of a million entries costs its reading only. When
// reading fails part-way the names read before come with the error
// ("readdirent PATH: reason").
struct SubdirectoryNames {
  std::vector<std::string> first;  // sorted by bytes
  size_t count = 0;
};
Result<SubdirectoryNames> ReadSubdirectories(OpenDir& dir, const std::string& path, size_t limit);

// IsEmptyDirectory of the entry name of parent.
bool IsEmptyDirectoryAt(const OpenDir& parent, const std::string& name);

// Stat of the entry name of dir, following links; path names the entry in
// the error text ("stat PATH: reason").
Result<FileStatus> StatAt(const OpenDir& dir, const std::string& name, const std::string& path);

// The path of name in the directory dir: name itself when it is absolute;
// dir for "." or an empty name; dir's parent for ".." (read lexically, for
// a dir that holds no symbolic link, as the kernel's own paths do); else
// dir, one slash and name. Empty for a relative name in no directory.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace quorvane::platform
