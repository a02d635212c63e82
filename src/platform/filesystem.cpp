#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvane::platform {

struct OpenDirAccess {
  static int fd(const OpenDir& dir) { return dir.fd_.get(); }
  static OpenDir Adopt(UniqueFd fd) { return OpenDir(std::move(fd)); }
};

namespace {

constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

EntryType FromDirentType(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::kRegular;
    case DT_DIR: return EntryType::kDirectory;
    case DT_LNK: return EntryType::kSymlink;
    case DT_UNKNOWN: return EntryType::kUnknown;
    default: return EntryType::kOther;
  }
}

EntryType FromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

FileStatus FromStat(const struct stat& st) {
  return {FromMode(st.st_mode), static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_blocks)};
}

Result<FileStatus> StatWith(int dirfd, const char* op, const std::string& name,
                            const std::string& path, int flags) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, flags) != 0) return {{}, Error::Sys(op, path, errno)};
  return {FromStat(st), {}};
}

Result<OpenDir> OpenWith(int dirfd, const std::string& name, const std::string& path,
                         int flags) {
  UniqueFd fd(::openat(dirfd, name.c_str(), flags));
  if (!fd.valid()) return {{}, Error::Sys("open", path, errno)};
  return {OpenDirAccess::Adopt(std::move(fd)), {}};
}

// Reads names from fd until the first one other than "." and "..": true
// when the directory ends first. A small buffer is enough, as one name of
// the longest kind (255 bytes) fits with room to spare.
bool NoNameLeft(int fd) {
  alignas(struct dirent64) char buf[1024];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    for (ssize_t pos = 0; pos < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + pos);
      if (!IsDotOrDotDot(entry->d_name)) return false;
      pos += entry->d_reclen;
    }
  }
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
  return OpenWith(AT_FDCWD, path, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Result<std::vector<DirEntry>> ReadDirectory(OpenDir& dir, const std::string& path) {
  Result<std::vector<DirEntry>> result;
  int fd = OpenDirAccess::fd(dir);
  // One large read takes most directories whole.
  alignas(struct dirent64) char buf[32 * 1024];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      result.err = Error::Sys("readdirent", path, errno);
      break;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + pos);
      pos += entry->d_reclen;
      if (IsDotOrDotDot(entry->d_name)) continue;
      EntryType type = FromDirentType(entry->d_type);
      if (type == EntryType::kUnknown) {
        // The file system keeps no type in its entries: ask the entry.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = FromMode(st.st_mode);
        } else if (errno == ENOENT) {
          continue;  // gone since it was read
        }
      }
      result.value.push_back({entry->d_name, type});
    }
  }
  std::sort(result.value.begin(), result.value.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return result;
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& path) {
  auto dir = OpenDirectory(path);
  if (!dir.err.ok()) return {{}, dir.err};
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
  return dir.err.ok() && NoNameLeft(OpenDirAccess::fd(dir.value));
}

bool IsEmptyDirectoryAt(const OpenDir& parent, const std::string& name) {
  auto dir = OpenDirectoryAt(parent, name, name);
  return dir.err.ok() && NoNameLeft(OpenDirAccess::fd(dir.value));
}

}  // namespace quorvane::platform
