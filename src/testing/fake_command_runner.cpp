/*
 * Records each command, then returns the scripted answer or passes the command to the real runner.
 */
#include "testing/fake_command_runner.h"

#include <utility>

namespace quorvane::testing {

FakeCommandRunner::FakeCommandRunner(std::string output, std::string error) {
  platform::Error err;
  if (!error.empty()) err = platform::Error(std::move(error));
  answer_ = platform::Result<std::string>{std::move(output), std::move(err)};
}

platform::Result<std::string> FakeCommandRunner::Run(const platform::Command& command) {
  // Recorded before answering, so ran also holds commands that fail.
  ran.push_back(command);
  if (answer_) return *answer_;
  return platform::RealCommandRunner().Run(command);
}

}  // namespace quorvane::testing
