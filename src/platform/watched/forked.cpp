#include "platform/watched/forked.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/unique_fd.h"

namespace quorvane::platform {
namespace {

// The child's whole life: the work, its answer framed by its length (so a
// child killed half-way is told from one that answered), and _exit.
[[noreturn]] void BeChild(const std::function<std::string()>& work, int out) {
  // Only the answer's descriptor is kept: one that hangs for good must not
  // hold the agent's connections and files open with it.
  ::close_range(3, static_cast<unsigned>(out) - 1, 0);
  ::close_range(static_cast<unsigned>(out) + 1, ~0U, 0);
  const std::string answer = work();
  const uint64_t size = answer.size();
  char head[sizeof size];
  std::memcpy(head, &size, sizeof size);
  const bool sent = WriteAll(out, std::string_view(head, sizeof head)) && WriteAll(out, answer);
  ::_exit(sent ? 0 : 1);
}

}  // namespace

Result<std::string> RunForked(const std::function<std::string()>& work, const EndRules& rules) {
  // Its write end above the standard three, which the child keeps.
  Pipe answer;
  if (Error e = MakePipe(answer); !e.ok()) return e;
  UniqueFd& read_end = answer.read;
  UniqueFd& write_end = answer.write;
  const pid_t pid = ::fork();
  if (pid < 0) return Error("fork: " + ErrnoText(errno));
  if (pid == 0) {
    ::setpgid(0, 0);  // a group of its own, as every child the agent watches
    BeChild(work, write_end.get());
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill of it
  write_end.Close();
  UniqueFd no_error_stream;
  Result<std::string> got = EndChild(pid, read_end, no_error_stream, rules);
  if (!got.err.ok()) return got.err;
  uint64_t size = 0;
  if (got.value.size() < sizeof size) return Error("the child ended without its answer");
  std::memcpy(&size, got.value.data(), sizeof size);
  if (size != got.value.size() - sizeof size) return Error("the child ended without its answer");
  return {got.value.substr(sizeof size), {}};
}

}  // namespace quorvane::platform
