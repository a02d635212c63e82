/*
 * Probes the installed du once per process and, when it counts directories, reads the directory's
 * size with lstat.
 */
#include "testing/du_directory_size.h"

#include <sys/stat.h>

#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/watched/command_runner.h"
#include "testing/temp_dir.h"

namespace quorvane::testing {
namespace {

// Asks du once, on an empty directory: any figure above 0 is the
// directory's own size.
bool DuCountsDirectories() {
  // Set by the first call and kept, so a later change of PATH does not alter the answer.
  static const bool counts = [] {
    TempDir empty;
    auto out = platform::RealCommandRunner().Run(
        {.program = "du", .args = {"-b", "--max-depth=0", empty.path()}});
    const auto fields = platform::SplitWhiteSpace(out.value);
    if (!out.err.ok() || fields.empty()) return true;
    auto size = platform::ParseUint64(fields[0]);
    // Output "4096 /tmp/x" gives 4096 and true, "0 /tmp/x" gives false; a figure that does not
    // parse counts as true.
    return !size.err.ok() || size.value > 0;
  }();
  return counts;
}

}  // namespace

uint64_t DuDirectorySize(const std::string& path) {
  if (!DuCountsDirectories()) return 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quorvane::testing
