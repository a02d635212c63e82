/*
 * Runs a function in a forked child and brings its string back over a pipe, or gives nullopt and a
 * reason.
 */
#include "testing/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace quorvane::testing {

std::optional<std::string> RunInChild(const std::function<std::string()>& piece, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  platform::Pipe answer;
  if (platform::Error e = platform::MakePipe(answer); !e.ok()) {
    *why = e.message();
    return std::nullopt;
  }
  platform::UniqueFd& read_end = answer.read;
  platform::UniqueFd& write_end = answer.write;
  pid_t pid = ::fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    // _exit skips the exit handlers and unflushed stdio buffers copied from the parent.
    read_end.Close();
    ::_exit(platform::WriteAll(write_end.get(), piece()) ? 0 : 1);
  }
  // While the parent holds a write end, read never reports end of file.
  write_end.Close();
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Reaped only after the pipe is drained: a child whose answer overfills it blocks until someone
  // reads.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed write exits 1, so its partial bytes are dropped here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "the child did not end normally";
    return std::nullopt;
  }
  return out;
}

}  // namespace quorvane::testing
