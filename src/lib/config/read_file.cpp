/*
 * Reads a file through POSIX calls in chunks of up to 64 KiB, gathering them in the result's value
 * or reporting the failed call in its err.
 */
#include "lib/config/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {

platform::Result<std::string> ReadWholeFile(const std::string& path) {
  platform::Result<std::string> result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.err = platform::Error::Sys("open", path, errno);
    return result;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is tried again, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.err = platform::Error::Sys("read", path, errno);
      // Drops the chunks already read, so an error never comes with part of the file.
      result.value.clear();
      break;
    }
    if (n == 0) break;
    result.value.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

}  // namespace quorvane
