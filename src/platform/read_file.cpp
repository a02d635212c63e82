#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvane::platform {
Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::Sys("open", path, errno);
  Result<std::string> result;
  std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      result.value.append(buf.data(), static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // What was read before the failure goes out with the error.
      result.err = Error::Sys("read", path, errno);
      break;
    }
  }
  return result;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  const Error not_regular("read " + path + ": not a regular file");
  // Some devices act on being opened, so anything but a regular file is
  // left unopened; the check after opening covers a swap in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular;
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer, and a
  // device may wait for its line. O_NOCTTY: a terminal never becomes ours.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return Error::Sys("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return Error::Sys("read", path, errno);
  if (!S_ISREG(st.st_mode)) return not_regular;
  return ReadAtMost(fd.get(), path, max_bytes);
}

Result<std::string> ReadAtMost(int fd, const std::string& path, size_t max_bytes) {
  std::string text;
  std::array<char, 16384> buf;
  for (;;) {
    // One byte past the limit tells a file at the limit from a larger one.
    size_t want = std::min(buf.size(), max_bytes + 1 - text.size());
    ssize_t n = ::read(fd, buf.data(), want);
    if (n > 0) {
      text.append(buf.data(), static_cast<size_t>(n));
      if (text.size() > max_bytes) {
        return Error("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
      }
    } else if (n == 0) {
      return {std::move(text), {}};
    } else if (errno != EINTR) {
      return Error::Sys("read", path, errno);
    }
  }
}

}  // namespace quorvane::platform
