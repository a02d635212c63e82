/*
 * Writes an executable shell script into a directory of its own and puts that directory in front
 * of the PATH the process already had.
 */
#include "testing/fake_program.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace quorvane::testing {
namespace {

std::string PathWithFirst(const std::string& dir) {
  const char* old = ::getenv("PATH");
  return dir + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace

// dir_ is declared before path_, so its path exists when PATH is built.
FakeProgramOnPath::FakeProgramOnPath(const std::string& name, const std::string& body)
    : path_("PATH", PathWithFirst(dir_.path())) {
  dir_.WriteFile(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(dir_.Path(name).c_str(), 0755);
}

}  // namespace quorvane::testing
