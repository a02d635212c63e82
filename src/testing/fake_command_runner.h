// The command runner the tests hand to the readings in place of the real
// one. It records every command it is asked to run (program, arguments,
// capture, time limit) and answers it either with one scripted result or,
// when none is scripted, by running it for real, so that a test can check
// what ran and still see a real program's answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/watched/command_runner.h"

namespace quorvane::testing {

class FakeCommandRunner : public platform::CommandRunner {
 public:
  // Runs every command through the real runner.
  FakeCommandRunner() = default;
  // Answers every command with output, failing with error when it is not
  // empty; nothing runs.
  explicit FakeCommandRunner(std::string output, std::string error = "");

  platform::Result<std::string> Run(const platform::Command& command) override;

  // Every command asked for, in order.
  std::vector<platform::Command> ran;

 private:
  std::optional<platform::Result<std::string>> answer_;
};

}  // namespace quorvane::testing
