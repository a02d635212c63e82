/*
 * Runs a callback in place or, under root, in a child that first gives up its groups and ids, and
 * sorts the returned text into output or a reason for not running.
 */
#include "testing/unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/child_run.h"

namespace quorvane::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr char kCannotDrop = '\x01';

}  // namespace

void OpenToAll(const std::string& path) { ::chmod(path.c_str(), 0755); }

UnprivilegedRun RunUnprivileged(const std::function<std::string()>& piece) {
  UnprivilegedRun run;
  if (::geteuid() != 0) {
    run.ran = true;
    run.output = piece();
    return run;
  }
  std::optional<std::string> out = RunInChild(
      [&piece] {
        // The user id goes last: once it is no longer root, the process may not change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
          return std::string(1, kCannotDrop) + std::strerror(errno);
        }
        return piece();
      },
      &run.why_not);
  if (!out) {
    // RunInChild got why_not to fill, so its reason is kept behind the prefix.
    run.why_not = "the unprivileged child: " + run.why_not;
  } else if (!out->empty() && (*out)[0] == kCannotDrop) {
    run.why_not = "cannot become the user nobody: " + out->substr(1);
  } else {
    run.ran = true;
    run.output = std::move(*out);
  }
  return run;
}

}  // namespace quorvane::testing
