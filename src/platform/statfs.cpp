/*
 * Calls statfs and widens three of its fields to 64 bits; on failure, errno is turned into an
 * error naming the path.
 */
#include "platform/statfs.h"

#include <sys/statfs.h>

#include <cerrno>

namespace quorvane::platform {

Result<FsStats> Statfs(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return Error::Sys("statfs", path, errno);
  return {{static_cast<uint64_t>(st.f_bsize), static_cast<uint64_t>(st.f_blocks),
           static_cast<uint64_t>(st.f_bavail)},
          {}};
}

}  // namespace quorvane::platform
