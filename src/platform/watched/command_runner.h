// Runs one external program and waits for it. The program is looked up in
// PATH when its name has no slash; arguments reach it unchanged, with no
// shell in between; it reads standard input from /dev/null and inherits the
// agent's environment and working directory. Both of its output streams are
// read as they come, so no amount of output blocks it. Every child is
// reaped on every path, and no descriptor of the agent leaks into it.
// This is a seam: tests replace it with a fake that records what ran.
//
// The run ends when the program has exited and both streams have reached
// their end. Without a time limit, a program that leaves a background child
// holding its output open therefore keeps the run going until that child
// closes it too. With one, the program runs in a process group of its own
// and the limit bounds the whole run, the wait for its exit included; when
// the run ends, in time or not, the group is killed, so nothing the
// program started outlives it (short of leaving the group on purpose).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/watched/child_end.h"

namespace quorvane::platform {

enum class Capture {
  kOutput,          // standard output; standard error drained apart, unused
  kOutputAndError,  // both streams into one text, in the order written
};

// What to run. Written with named fields; all but the program have a
// default: no arguments, standard output alone, no time limit.
struct Command {
  std::string program;
  std::vector<std::string> args = {};
  Capture capture = Capture::kOutput;
  // No limit unless one is given; a run past the limit is killed, with
  // every process of its group, and fails.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // Or no limit on the run as a whole, but on how long it goes without
  // progress (child_end.h): then it is killed the same way and fails with
  // "no progress for Ns". Watched runs are watched_work.h's to start.
  std::optional<ProgressWatch> watch = std::nullopt;
  // With Capture::kOutput, when set: the first 64 KiB of standard error,
  // for the caller to read (never to log as it stands).
  std::string* error_text = nullptr;
  // When set, what became of the child (child_end.h); a fake runner
  // leaves it as it is.
  ChildEnd* end = nullptr;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // The captured text, with an error when the program could not be started
  // ("exec: \"du\": executable file not found in $PATH", or
  // "start /usr/bin/x: permission denied" for other start failures), ended
  // with a non-zero status ("exit status 3"), by a signal ("signal: killed",
  // "signal: aborted (core dumped)"), or ran past its time limit
  // ("time limit of 3000ms ran out") or without progress under its watch
  // ("no progress for 60s"). What was captured before a failure is kept in
  // value.
  virtual Result<std::string> Run(const Command& command) = 0;
};

// True when the run ended with exit status 1 after printing something:
// how du ends when one entry vanished or could not be read while it
// printed the sizes of all the others.
bool EndedWithStatusOneAfterOutput(const Result<std::string>& run);

// The real runner (posix_spawn).
CommandRunner& RealCommandRunner();

// Where a program name resolves: a name with a slash is taken as it is; a
// bare name is searched in the directories of PATH (an empty entry meaning
// the working directory) for a regular file with an execute bit. Fails with
// exec: "NAME": executable file not found in $PATH.
Result<std::string> LookPath(const std::string& name);

}  // namespace quorvane::platform
