#include "testing/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr char kCannotDrop = '\x01';

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void OpenToAll(const std::string& path) { ::chmod(path.c_str(), 0755); }

UnprivilegedRun RunUnprivileged(const std::function<std::string()>& piece) {
  UnprivilegedRun run;
  if (::geteuid() != 0) {
    run.ran = true;
    run.output = piece();
    return run;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.why_not = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    run.why_not = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      WriteAll(fds[1], std::string(1, kCannotDrop) + std::strerror(errno));
      ::_exit(0);
    }
    WriteAll(fds[1], piece());
    ::_exit(0);
  }
  ::close(fds[1]);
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
    run.why_not = "the unprivileged child did not end normally";
  } else if (!out.empty() && out[0] == kCannotDrop) {
    run.why_not = "cannot become the user nobody: " + out.substr(1);
  } else {
    run.ran = true;
    run.output = std::move(out);
  }
  return run;
}

}  // namespace quorvane::testing
