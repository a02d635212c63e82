#include "platform/watched/child_end.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/deadline.h"
#include "platform/watched/progress.h"

namespace quorvane::platform {
namespace {

using Clock = SteadyClock;
using std::chrono::milliseconds;

// How often a watched child's progress is looked at: a few reads of /proc
// a second at most, for a run that lasts.
constexpr milliseconds kLookEvery{1000};
// How long a killed child has to end before it is left.
constexpr milliseconds kKilledGrace{1000};

// The children killed that had not ended, reaped as they end.
std::mutex left_mu;
std::vector<pid_t>& Left() {
  static auto* left = new std::vector<pid_t>;  // never destroyed: children may outlive main
  return *left;
}

bool Ended(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return got == pid || (got < 0 && errno == ECHILD);
}

void ReapLeftLocked() { std::erase_if(Left(), Ended); }

void Reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// The rules of one run against the clock: its deadline, and when its child
// last made progress.
class RunClock {
 public:
  RunClock(pid_t pid, const EndRules& rules) : pid_(pid), rules_(rules), start_(Clock::now()) {
    if (rules.time_limit) deadline_ = start_ + *rules.time_limit;
    last_progress_ = last_look_ = start_;
    if (rules.watch != nullptr) seen_ = ProgressOf(pid);
  }

  // How long the next wait may last: to the deadline or the next look at
  // the child; -1 when neither applies.
  int WaitMs() const {
    int ms = -1;
    if (deadline_) ms = MillisecondsLeft(*deadline_);
    if (rules_.watch != nullptr) {
      const int look = MillisecondsLeft(last_look_ + kLookEvery);
      ms = ms < 0 ? look : std::min(ms, look);
    }
    return ms;
  }

  void Output() { last_progress_ = Clock::now(); }

  // Looks at the child when it is time; fails once the run is past its
  // limit or its child has made no progress for the watch's limit.
  Error Check() {
    const Clock::time_point now = Clock::now();
    if (deadline_ && now >= *deadline_) {
      return Error("time limit of " + std::to_string(rules_.time_limit->count()) + "ms ran out");
    }
    if (rules_.watch == nullptr) return {};
    if (!long_ && now - start_ >= kLongRun) {
      long_ = true;
      if (rules_.watch->long_run) rules_.watch->long_run(true);
    }
    if (now - last_look_ >= kLookEvery) {
      last_look_ = now;
      const Progress sample = ProgressOf(pid_);
      if (Moved(seen_, sample)) last_progress_ = now;
      seen_ = sample;
    }
    if (now - last_progress_ >= rules_.watch->limit) {
      stalled_ = true;
      waited_ = std::chrono::duration_cast<milliseconds>(now - last_progress_);
      return Error("no progress for " + std::to_string(waited_.count() / 1000) + "s");
    }
    return {};
  }

  bool stalled() const { return stalled_; }
  // Whether the run has lasted kLongRun (and the status line says so).
  bool long_run() const { return long_; }
  // How long the child had gone without progress when it was given up on.
  milliseconds waited() const { return waited_; }

 private:
  pid_t pid_;
  const EndRules& rules_;
  Clock::time_point start_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point last_progress_;
  Clock::time_point last_look_;
  Progress seen_;
  bool stalled_ = false;
  bool long_ = false;
  milliseconds waited_{0};
};

// Reads both streams until each reaches its end, appending the first to
// output and the first kMostErrorBytes of the separate error stream
// (invalid when there is none) to error_text, when it is set, else
// dropping them. With a clock, fails when it says the run is over.
Error Drain(UniqueFd& out, UniqueFd& err, RunClock* clock, std::string& output,
            std::string* error_text) {
  std::array<pollfd, 2> fds{};
  fds[0] = {out.get(), POLLIN, 0};
  fds[1] = {err.get(), POLLIN, 0};  // -1 when there is no separate stream: ignored
  std::array<char, 65536> buf;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int n = ::poll(fds.data(), fds.size(), clock != nullptr ? clock->WaitMs() : -1);
    if (n < 0 && errno != EINTR) return Error("poll: " + ErrnoText(errno));
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        const size_t size = static_cast<size_t>(got);
        if (i == 0) {
          output.append(buf.data(), size);
        } else if (error_text != nullptr && error_text->size() < kMostErrorBytes) {
          error_text->append(buf.data(), std::min(size, kMostErrorBytes - error_text->size()));
        }
        if (clock != nullptr) clock->Output();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? out : err).Close();
        fds[i].fd = -1;
      }
    }
    if (clock != nullptr) {
      if (Error e = clock->Check(); !e.ok()) return e;
    }
  }
  return {};
}

// Whether pid has exited (not reaped yet): at once, or within wait_ms (-1:
// no limit). exit_fd is its pidfd, readable once it has exited; without one
// it is looked at every 10 ms.
bool ExitedWithin(pid_t pid, const UniqueFd& exit_fd, int wait_ms) {
  if (exit_fd.valid()) {
    pollfd p{exit_fd.get(), POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    if (n >= 0) return n > 0;
  }
  const Clock::time_point until = Clock::now() + milliseconds(wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (wait_ms >= 0 && Clock::now() >= until) return false;
    ::usleep(10000);
  }
}

// Waits for pid's exit under the clock: true when it exited, false with
// the clock's error when the run is over first.
bool WaitForExit(pid_t pid, const UniqueFd& exit_fd, RunClock& clock, Error& over) {
  for (;;) {
    if (ExitedWithin(pid, exit_fd, clock.WaitMs())) return true;
    over = clock.Check();
    if (!over.ok()) return false;
  }
}

}  // namespace

void ReapLeft() {
  std::lock_guard<std::mutex> lock(left_mu);
  ReapLeftLocked();
}

bool StillLeft(pid_t pid) {
  std::lock_guard<std::mutex> lock(left_mu);
  ReapLeftLocked();
  return std::find(Left().begin(), Left().end(), pid) != Left().end();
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

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalDescription(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status unknown (" + std::to_string(status) + ")";
}

Result<std::string> EndChild(pid_t pid, UniqueFd& out, UniqueFd& err, const EndRules& rules) {
  {
    std::lock_guard<std::mutex> lock(left_mu);
    ReapLeftLocked();
  }
  // Set by hand: the output read so far goes out with any error (a failing
  // program's output is still its output).
  Result<std::string> result;
  int status = 0;
  if (!rules.time_limit && rules.watch == nullptr) {
    result.err = Drain(out, err, nullptr, result.value, rules.error_text);
    if (!result.err.ok()) ::kill(pid, SIGKILL);  // the pipes failed: the child goes now
    Reap(pid, &status);
    if (result.err.ok() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      result.err = Error(StatusText(status));
    }
    return result;
  }

  // Through syscall: this C library's <sys/pidfd.h> does not link from C++.
  const UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  RunClock clock(pid, rules);
  result.err = Drain(out, err, &clock, result.value, rules.error_text);
  Error over;
  const bool exited = result.err.ok() && WaitForExit(pid, exit_fd, clock, over);
  if (result.err.ok()) result.err = over;
  // Where it waits, read before the kill takes its descriptors away.
  const std::string where = clock.stalled() ? WhereItWaits(pid) : std::string();
  // What it had of the processors, read while it is still there (ended,
  // it stays readable until reaped).
  const ProcessorTime cpu = rules.watch != nullptr ? ProcessorTimeOf(pid) : ProcessorTime{};
  // The group goes whatever happened, before the child is reaped (so that
  // its id cannot have been reused): nothing the child started outlives it.
  ::kill(-pid, SIGKILL);
  const bool ended = exited || ExitedWithin(pid, exit_fd, static_cast<int>(kKilledGrace.count()));
  if (ended) {
    Reap(pid, &status);
  } else {
    std::lock_guard<std::mutex> lock(left_mu);
    Left().push_back(pid);
  }
  if (clock.long_run() && rules.watch->long_run) rules.watch->long_run(false);
  if (rules.end != nullptr) {
    *rules.end = ChildEnd{.given_up = clock.stalled(),
                          .waited = clock.waited(),
                          .where = where,
                          .left = !ended,
                          .pid = pid,
                          .cpu = cpu};
  }
  if (result.err.ok() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.err = Error(StatusText(status));
  }
  return result;
}

}  // namespace quorvane::platform
