// Test support for the readings that run du: a scripted runner that records
// what it was asked to run, and a fake du program put first on PATH for the
// tests that go through the real command runner.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "testing/temp_dir.h"

namespace quorvane::testing {

// Answers every run with one scripted result and keeps the commands.
class ScriptedRunner : public platform::CommandRunner {
 public:
  explicit ScriptedRunner(std::string output = "", std::string error = "")
      : output_(std::move(output)), error_(std::move(error)) {}

  platform::Result<std::string> Run(const platform::Command& command) override {
    commands.push_back(command);
    if (error_.empty()) return {output_, {}};
    return {output_, platform::Error(error_)};
  }

  std::vector<platform::Command> commands;

 private:
  std::string output_;
  std::string error_;
};

// True until the real command runner has replaced the placeholder that
// fails every run; tests through the real runner skip themselves then.
inline bool RealRunnerMissing() {
  auto probe = platform::RealCommandRunner().Run({"true", {}, platform::Capture::kOutput, {}});
  return !probe.err.ok() &&
         probe.err.message() == "exec: \"true\": executable file not found in $PATH";
}

#define SKIP_WITHOUT_REAL_RUNNER()                                                    \
  do {                                                                                \
    if (::quorvane::testing::RealRunnerMissing())                                     \
      GTEST_SKIP() << "needs the real command runner (not merged into this branch)"; \
  } while (0)

// A du script first on PATH for as long as the object lives.
class FakeDuOnPath {
 public:
  // body is the script after "#!/bin/sh".
  explicit FakeDuOnPath(const std::string& body) {
    dir_.WriteFile("du", "#!/bin/sh\n" + body + "\n");
    ::chmod(dir_.Path("du").c_str(), 0755);
    const char* old = ::getenv("PATH");
    had_path_ = old != nullptr;
    if (had_path_) old_path_ = old;
    ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  ~FakeDuOnPath() {
    if (had_path_) {
      ::setenv("PATH", old_path_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  FakeDuOnPath(const FakeDuOnPath&) = delete;
  FakeDuOnPath& operator=(const FakeDuOnPath&) = delete;

 private:
  TempDir dir_;
  bool had_path_ = false;
  std::string old_path_;
};

}  // namespace quorvane::testing
