#include "platform/command_runner.h"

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

#include "platform/deadline.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace quorvane::platform {
namespace {

// Moves a descriptor above the standard three: were the agent started with
// one of them closed, a pipe end could land on 0, 1 or 2 and be clobbered
// (or keep its close-on-exec flag) when the child's streams are set up.
Error RaiseAboveStandard(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return Error("fcntl: " + ErrnoText(errno));
  fd = UniqueFd(moved);
  return {};
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Error MakePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe2: " + ErrnoText(errno));
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  if (Error e = RaiseAboveStandard(p.read); !e.ok()) return e;
  return RaiseAboveStandard(p.write);
}

void Reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalDescription(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status unknown (" + std::to_string(status) + ")";
}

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

using Clock = SteadyClock;

// Milliseconds until the deadline for poll; -1 (no limit) without one.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  return deadline ? MillisecondsLeft(*deadline) : -1;
}

Error TimeLimitError(std::chrono::milliseconds limit) {
  return Error("time limit of " + std::to_string(limit.count()) + "ms ran out");
}

// Waits until the child has exited, without reaping it, or until the
// deadline; true when it exited. exit_fd is the child's pidfd, readable
// once it has exited; without one the child is looked at every 10 ms.
bool WaitForExit(pid_t pid, const UniqueFd& exit_fd, Clock::time_point deadline) {
  if (exit_fd.get() >= 0) {
    for (;;) {
      pollfd p{exit_fd.get(), POLLIN, 0};
      int n = ::poll(&p, 1, PollTimeout(deadline));
      if (n >= 0) return n > 0;
      if (errno != EINTR) break;  // look the slow way below
    }
  }
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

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

    const bool limited = command.time_limit.has_value();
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

    if (limited) return FinishLimited(pid, *command.time_limit, out.read, err.read);

    // Set by hand here and below: the output read so far goes out with the
    // error (a failing program's output is still its output).
    Result<std::string> result;
    result.err = Drain(out.read, err.read, std::chrono::milliseconds{}, std::nullopt, result.value);
    if (!result.err.ok()) {
      // The pipes failed: the child goes now, not later.
      ::kill(pid, SIGKILL);
      int ignored = 0;
      Reap(pid, &ignored);
      return result;
    }
    int status = 0;
    Reap(pid, &status);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) result.err = Error(StatusText(status));
    return result;
  }

 private:
  // The rest of a run with a time limit. The limit bounds the whole run:
  // reading the output and waiting for the exit, which a program that
  // closes its output early would otherwise hold up for ever. When the run
  // ends, in time or not, the child's process group is killed before the
  // child is reaped (so the group's id cannot have been reused), and
  // nothing the program started keeps running.
  static Result<std::string> FinishLimited(pid_t pid, std::chrono::milliseconds limit,
                                           UniqueFd& out, UniqueFd& err) {
    const Clock::time_point deadline = Clock::now() + limit;
    // Through syscall: this C library's <sys/pidfd.h> does not link from C++.
    const UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The output read so far goes out with any error, as in Run.
    Result<std::string> result;
    result.err = Drain(out, err, limit, deadline, result.value);
    const bool exited = result.err.ok() && WaitForExit(pid, exit_fd, deadline);
    ::kill(-pid, SIGKILL);
    int status = 0;
    Reap(pid, &status);
    if (!result.err.ok()) return result;
    if (!exited) {
      result.err = TimeLimitError(limit);
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      result.err = Error(StatusText(status));
    }
    return result;
  }

  // Reads both streams until each reaches its end, appending the first
  // (and, when it is the same pipe, the interleaved second) to output and
  // dropping what arrives on the separate error stream. Fails when the
  // deadline (limit after the start) passes first.
  static Error Drain(UniqueFd& out, UniqueFd& err, std::chrono::milliseconds limit,
                     const std::optional<Clock::time_point>& deadline, std::string& output) {
    std::array<pollfd, 2> fds{};
    fds[0] = {out.get(), POLLIN, 0};
    fds[1] = {err.get(), POLLIN, 0};  // -1 when there is no separate stream: ignored
    std::array<char, 65536> buf;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      int timeout = PollTimeout(deadline);
      if (deadline && timeout == 0) return TimeLimitError(limit);
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error("poll: " + ErrnoText(errno));
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
        if (got > 0) {
          if (i == 0) output.append(buf.data(), static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          (i == 0 ? out : err).Close();
          fds[i].fd = -1;
        }
      }
    }
    return {};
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

std::string SignalDescription(int signo) {
  switch (signo) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
#ifdef SIGSTKFLT
    case SIGSTKFLT:
      return "stack fault";
#endif
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
#ifdef SIGPWR
    case SIGPWR:
      return "power failure";
#endif
    case SIGSYS:
      return "bad system call";
    default:
      return "signal " + std::to_string(signo);
  }
}

bool EndedWithStatusOneAfterOutput(const Result<std::string>& run) {
  return run.err.message() == "exit status 1" && !run.value.empty();
}

CommandRunner& RealCommandRunner() {
  static PosixCommandRunner runner;
  return runner;
}

}  // namespace quorvane::platform
