#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/directory_reader.h"

namespace quorvane::platform {

// The one friend of OpenDir: helpers in this file get at the descriptor through it, while users of
// the header can neither take the descriptor nor wrap one of their own.
struct OpenDirAccess {
  static int fd(const OpenDir& dir) { return dir.fd_.get(); }
  static OpenDir Adopt(UniqueFd fd) { return OpenDir(std::move(fd)); }
};

namespace {

constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

EntryType FromDirentType(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    // Kept apart from kOther because ReadDirectory asks for the status of kUnknown entries only.
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

EntryType FromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

FileStatus FromStat(const struct stat& st) {
  return {FromMode(st.st_mode), static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_blocks)};
}

// The lookup uses name relative to dirfd; op and path serve the error text alone. Flags decide
// whether a final link is followed: 0 follows it, AT_SYMLINK_NOFOLLOW does not.
Result<FileStatus> StatWith(int dirfd, const char* op, const std::string& name,
                            const std::string& path, int flags) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, flags) != 0) return Error::Sys(op, path, errno);
  return {FromStat(st), {}};
}

Result<OpenDir> OpenWith(int dirfd, const std::string& name, const std::string& path, int flags) {
  UniqueFd fd(::openat(dirfd, name.c_str(), flags));
  if (!fd.valid()) return Error::Sys("open", path, errno);
  return {OpenDirAccess::Adopt(std::move(fd)), {}};
}

// The type of the entry name of the directory fd, as its entry records it;
// where the file system records none, the entry's own status (not following
// links). Nothing when the entry is gone since it was read.
std::optional<EntryType> TypeOfEntry(int fd, const char* name, unsigned char d_type) {
  EntryType type = FromDirentType(d_type);
  if (type != EntryType::kUnknown) return type;
  struct stat st {};
  if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return FromMode(st.st_mode);
  if (errno == ENOENT) return std::nullopt;
  return type;
}

// Reads names from fd until the first one other than "." and "..": true
// when the directory ends first. A small buffer is enough, as one name of
// the longest kind (255 bytes) fits with room to spare.
bool NoNameLeft(int fd) {
  char buf[1024];
  bool found = false;
  int err = ForEachDirectoryEntry(fd, buf, sizeof buf, [&](const char*, unsigned char) {
    found = true;
    // Returning false ends the iteration, so one name settles the answer.
    return false;
  });
  // A read error counts as "not empty", so a directory that could not be read to its end is not
  // reported as empty.
  return err == 0 && !found;
}

}  // namespace

Result<OpenDir> OpenDirectory(const std::string& path) {
  return OpenWith(AT_FDCWD, path, path, kReadFlags);
}

Result<OpenDir> OpenDirectoryAt(const OpenDir& parent, const std::string& name,
                                const std::string& path) {
  return OpenWith(OpenDirAccess::fd(parent), name, path, kReadFlags);
}

Result<OpenDir> OpenForLookup(const std::string& path) {
  // An O_PATH descriptor can serve as the starting point of openat and fstatat, but reading
  // entries from it fails.
  return OpenWith(AT_FDCWD, path, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Result<std::vector<DirEntry>> ReadDirectory(OpenDir& dir, const std::string& path) {
  Result<std::vector<DirEntry>> result;
  int fd = OpenDirAccess::fd(dir);
  // One large read takes most directories whole.
  char buf[32 * 1024];
  int err = ForEachDirectoryEntry(fd, buf, sizeof buf, [&](const char* name, unsigned char d_type) {
    auto type = TypeOfEntry(fd, name, d_type);
    if (type) result.value.push_back({name, *type});
    return true;
  });
  // A listing that fails part-way keeps the entries read before it.
  if (err != 0) result.err = Error::Sys("readdirent", path, err);
  std::sort(result.value.begin(), result.value.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return result;
}

Result<SubdirectoryNames> ReadSubdirectories(OpenDir& dir, const std::string& path, size_t limit) {
  Result<SubdirectoryNames> result;
  std::vector<std::string>& first = result.value.first;
  int fd = OpenDirAccess::fd(dir);
  char buf[32 * 1024];
  // first is a max-heap of the smallest names seen while reading, sorted at
  // the end: the directory is read whole, but only `limit` names are held.
  int err = ForEachDirectoryEntry(fd, buf, sizeof buf, [&](const char* name, unsigned char d_type) {
    if (TypeOfEntry(fd, name, d_type) != EntryType::kDirectory) return true;
    ++result.value.count;
    if (first.size() < limit) {
      first.emplace_back(name);
      std::push_heap(first.begin(), first.end());
    } else if (limit > 0 && name < std::string_view(first.front())) {
      std::pop_heap(first.begin(), first.end());
      first.back() = name;
      std::push_heap(first.begin(), first.end());
    }
    return true;
  });
  // A listing that fails part-way keeps the names read before it.
  if (err != 0) result.err = Error::Sys("readdirent", path, err);
  std::sort_heap(first.begin(), first.end());
  return result;
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& path) {
  auto dir = OpenDirectory(path);
  if (!dir.err.ok()) return dir.err;
  return ReadDirectory(dir.value, path);
}

Result<FileStatus> Lstat(const std::string& path) {
  return StatWith(AT_FDCWD, "lstat", path, path, AT_SYMLINK_NOFOLLOW);
}

Result<FileStatus> StatAt(const OpenDir& dir, const std::string& name, const std::string& path) {
  return StatWith(OpenDirAccess::fd(dir), "stat", name, path, 0);
}

bool IsEmptyDirectory(const std::string& path) {
  auto dir = OpenDirectory(path);
  // The && matters: after a failed open the OpenDir holds no descriptor to read from.
  return dir.err.ok() && NoNameLeft(OpenDirAccess::fd(dir.value));
}

bool IsEmptyDirectoryAt(const OpenDir& parent, const std::string& name) {
  // The name doubles as the path because the error text is dropped here.
  auto dir = OpenDirectoryAt(parent, name, name);
  return dir.err.ok() && NoNameLeft(OpenDirAccess::fd(dir.value));
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (name.starts_with('/')) return name;
  if (dir.empty()) return {};
  if (name.empty() || name == ".") return dir;
  if (name == "..") {
    const std::size_t slash = dir.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  }
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace quorvane::platform
