#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::platform {
namespace {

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

Result<FileStatus> StatWith(const char* op, const std::string& path, int flags) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, flags) != 0) {
    return {{}, Error::Sys(op, path, errno)};
  }
  return {{FromMode(st.st_mode), static_cast<uint64_t>(st.st_size),
           static_cast<uint64_t>(st.st_blocks)},
          {}};
}

}  // namespace

Result<std::vector<DirEntry>> ListDirectory(const std::string& path) {
  Result<std::vector<DirEntry>> result;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    result.err = Error::Sys("open", path, errno);
    return result;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    result.err = Error::Sys("open", path, errno);
    ::close(fd);
    return result;
  }
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result.err = Error::Sys("readdirent", path, errno);
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    result.value.push_back({entry->d_name, FromDirentType(entry->d_type)});
  }
  ::closedir(dir);
  std::sort(result.value.begin(), result.value.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return result;
}

Result<FileStatus> Stat(const std::string& path) { return StatWith("stat", path, 0); }

Result<FileStatus> Lstat(const std::string& path) {
  return StatWith("lstat", path, AT_SYMLINK_NOFOLLOW);
}

bool IsEmptyDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = false;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      empty = errno == 0;
      break;
    }
    if (!IsDotOrDotDot(entry->d_name)) break;
  }
  ::closedir(dir);
  return empty;
}

}  // namespace quorvane::platform
