// Runs one external program and waits for it. The program is looked up in
// PATH when its name has no slash; arguments reach it unchanged, with no
// shell in between; it reads standard input from /dev/null and inherits the
// agent's environment and working directory. Every child is reaped on every
// path. This is a seam: tests replace it with a fake that records what ran.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

enum class Capture {
  kOutput,           // standard output; standard error drained apart, unused
  kOutputAndError,   // both streams into one text, in the order written
};

struct Command {
  std::string program;
  std::vector<std::string> args;
  Capture capture = Capture::kOutput;
  // No limit when empty; a run past the limit is killed and fails.
  std::optional<std::chrono::milliseconds> time_limit;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // The captured text, with an error when the program could not be started
  // ("exec: \"du\": executable file not found in $PATH"), ended with a
  // non-zero status ("exit status 3") or by a signal ("signal: killed").
  // What was captured before a failure is kept in value.
  virtual Result<std::string> Run(const Command& command) = 0;
};

// The real runner (posix_spawn).
CommandRunner& RealCommandRunner();

}  // namespace quorvane::platform
