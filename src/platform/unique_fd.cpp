/*
 * Writes a text whole across partial writes, and opens pipes whose ends both lie above the
 * standard streams.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>

#include <cerrno>

namespace quorvane::platform {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes also ends the loop, which could otherwise spin without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

Error RaiseAboveStandard(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.valid()) return Error("fcntl: " + ErrnoText(errno));
  // The move assignment closes the low descriptor: an end on 1 becomes 3 or higher.
  fd = std::move(moved);
  return {};
}

}  // namespace

Error MakePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe2: " + ErrnoText(errno));
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  if (Error e = RaiseAboveStandard(p.read); !e.ok()) return e;
  return RaiseAboveStandard(p.write);
}

}  // namespace quorvane::platform
