#include "platform/command_runner.h"

namespace quorvane::platform {
namespace {

// Placeholder until the real runner lands: every run fails.
class UnavailableRunner : public CommandRunner {
 public:
  Result<std::string> Run(const Command& command) override {
    return {{}, Error("exec: \"" + command.program + "\": executable file not found in $PATH")};
  }
};

}  // namespace

CommandRunner& RealCommandRunner() {
  static UnavailableRunner runner;
  return runner;
}

}  // namespace quorvane::platform
