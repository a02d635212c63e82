#include "platform/watched/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/watched/child_end.h"

extern char** environ;

namespace quorvane::platform {
namespace {

// posix_spawn and its helpers return the error number rather than setting
// errno. The error names the call, as a failure to set a child up is rare
// enough that the reason alone would not say where to look.
Error SpawnCall(const char* call, int rc) {
  if (rc == 0) return {};
  return Error(std::string(call) + ": " + ErrnoText(rc));
}

// What every child starts with. Each posix_spawn* call is checked, and only
// what was set up is torn down.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  ~SpawnSetup() {
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ready_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The attributes: no blocked signals and default handling for all of
  // them, because a child keeps the signal mask and every ignored signal
  // across exec, and the agent's libraries block or ignore some (SIGPIPE
  // above all): a program started with SIGPIPE ignored would not end when
  // its reader goes, and a blocked SIGTERM would outlive any attempt to end
  // it. For a run with a time limit, a process group of its own, so that
  // the limit can end everything the program started.
  Error Init(bool own_group) {
    Error e =
        SpawnCall("posix_spawn_file_actions_init", ::posix_spawn_file_actions_init(&actions_));
    if (!e.ok()) return e;
    actions_ready_ = true;
    e = SpawnCall("posix_spawnattr_init", ::posix_spawnattr_init(&attr_));
    if (!e.ok()) return e;
    attr_ready_ = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    e = SpawnCall("posix_spawnattr_setsigmask", ::posix_spawnattr_setsigmask(&attr_, &none));
    if (e.ok()) {
      e = SpawnCall("posix_spawnattr_setsigdefault", ::posix_spawnattr_setsigdefault(&attr_, &all));
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (e.ok() && own_group) {
      // 0: the group's id is the child's own.
      e = SpawnCall("posix_spawnattr_setpgroup", ::posix_spawnattr_setpgroup(&attr_, 0));
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (e.ok())
      e = SpawnCall("posix_spawnattr_setflags", ::posix_spawnattr_setflags(&attr_, flags));
    return e;
  }

  // The child's streams: input from the null device, output and error to
  // the given descriptors. dup2 clears close-on-exec on the child's 1 and 2;
  // every other descriptor, the pipes' own ends included, closes at exec.
  Error Streams(int stdout_fd, int stderr_fd) {
    Error e = SpawnCall(
        "posix_spawn_file_actions_addopen",
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (e.ok()) {
      e = SpawnCall("posix_spawn_file_actions_adddup2",
                    ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO));
    }
    if (e.ok()) {
      e = SpawnCall("posix_spawn_file_actions_adddup2",
                    ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO));
    }
    return e;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ready_ = false;
  bool attr_ready_ = false;
};

class PosixCommandRunner : public CommandRunner {
 public:
  Result<std::string> Run(const Command& command) override {
    Result<std::string> path = LookPath(command.program);
    if (!path.err.ok()) return path.err;

    const bool apart = command.capture == Capture::kOutput;
    Pipe out;
    Pipe err;
    if (Error e = MakePipe(out); !e.ok()) return e;
    if (apart) {
      if (Error e = MakePipe(err); !e.ok()) return e;
    }

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // A run with a limit or a watch leads a process group of its own, so
    // that the limit can end everything the program started.
    const bool limited = command.time_limit.has_value() || command.watch.has_value();
    pid_t pid = -1;
    int rc;
    {
      SpawnSetup setup;
      Error e = setup.Init(limited);
      if (e.ok()) e = setup.Streams(out.write.get(), (apart ? err : out).write.get());
      if (!e.ok()) return Error("start " + path.value + ": " + e.message());
      rc = ::posix_spawn(&pid, path.value.c_str(), setup.actions(), setup.attr(), argv.data(),
                         environ);
    }
    out.write.Close();
    err.write.Close();
    // posix_spawn's own failure, exec's included, is the start failing.
    if (rc != 0) return Error::Sys("start", path.value, rc);
    return EndChild(pid, out.read, err.read,
                    {.time_limit = command.time_limit,
                     .watch = command.watch ? &*command.watch : nullptr,
                     .error_text = command.error_text,
                     .end = command.end});
  }
};

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name, {}};
  Error not_found("exec: \"" + name + "\": executable file not found in $PATH");
  const char* env = std::getenv("PATH");
  std::string list = env == nullptr ? "" : env;
  if (name.empty() || list.empty()) return not_found;
  size_t start = 0;
  for (;;) {
    size_t colon = list.find(':', start);
    std::string_view dir =
        std::string_view(list).substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
      return {candidate, {}};
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return not_found;
}

bool EndedWithStatusOneAfterOutput(const Result<std::string>& run) {
  return run.err.message() == "exit status 1" && !run.value.empty();
}

CommandRunner& RealCommandRunner() {
  static PosixCommandRunner runner;
  return runner;
}

}  // namespace quorvane::platform
