// Test support for the readings that run du: a scripted runner that records
// what it was asked to run, and a fake du program put first on PATH for the
// tests that go through the real command runner, where the real du cannot
// show the case.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "testing/scoped_env.h"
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

// A du script first on PATH for as long as the object lives.
class FakeDuOnPath {
 public:
  // body is the script after "#!/bin/sh".
  explicit FakeDuOnPath(const std::string& body) : path_(Prepend(dir_, body)) {}

 private:
  static ScopedEnv Prepend(const TempDir& dir, const std::string& body) {
    dir.WriteFile("du", "#!/bin/sh\n" + body + "\n");
    ::chmod(dir.Path("du").c_str(), 0755);
    const char* old = ::getenv("PATH");
    return ScopedEnv("PATH", dir.path() + ":" + (old ? old : "/usr/bin:/bin"));
  }

  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace quorvane::testing
