/*
 * Forks, runs piece in the child and carries its text back through a pipe. The parent reads to the
 * end before it waits: a child with more text than the pipe holds would otherwise block in write
 * while the parent blocked in waitpid.
 */
#include "testing/child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::testing {
namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so done marks where the next call starts.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<std::string> RunInChild(const std::function<std::string()>& piece, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  // The child leaves through _exit, which skips the exit handlers and stdio flushing inherited
  // from the test process.
  if (pid == 0) {
    ::close(fds[0]);
    WriteAll(fds[1], piece());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's own write end is closed by now; left open, it would keep read from ever reporting
  // the end.
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "the child did not end normally";
    return std::nullopt;
  }
  return out;
}

}  // namespace quorvane::testing
