#include "lib/core/git_autocomplete.h"

namespace quorvane {

GitAutoCompleteDirectories gitAutoCompleteDirectories(const Config& cfg, const platform::Platform& p) {
  (void)cfg;
  (void)p;
  // Not measured yet: the form of a skipped reading.
  return GitAutoCompleteDirectories{};
}

void GetGitAutoCompleteDirectories(const Config& cfg, Channel<GitAutoCompleteDirectories>& out, WaitGroup& wg) {
  out.Put(gitAutoCompleteDirectories(cfg, platform::Real()));
  wg.Done();
}

}  // namespace quorvane
