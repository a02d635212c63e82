// A fake program first on PATH, for the tests that go through the real
// command runner where the real program cannot show the case.
#pragma once

#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane::testing {

// While it lives, PATH starts with a directory holding the shell script
// name, whose body is the text after "#!/bin/sh".
class FakeProgramOnPath {
 public:
  FakeProgramOnPath(const std::string& name, const std::string& body);

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace quorvane::testing
