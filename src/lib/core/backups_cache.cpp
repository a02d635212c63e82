#include "lib/core/backups_cache.h"

#include "lib/core/apart.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace quorvane {
namespace {

constexpr const char* kCacheDir = "/root/.cache/kopia/";

// The total of du's line for the cache itself ("SIZE\t/root/.cache/kopia/"),
// among the lines of its complaints; 0 when there is none.
uint64_t TotalLine(std::string_view output) {
  uint64_t total = 0;
  for (std::string_view line : platform::SplitLines(output)) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(tab + 1) != kCacheDir) continue;
    auto size = platform::ParseUint64(line.substr(0, tab));
    if (size.err.ok()) total = size.value;
  }
  return total;
}

}  // namespace

BackupsCache backupsInfo(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipBackupsCacheSize)) return BackupsCache{};
  // Both streams together: a warning du prints before the total then spoils
  // the first field, and the reading fails rather than guess.
  const platform::Command du{
      .program = "du", .args = {"-s", kCacheDir}, .capture = platform::Capture::kOutputAndError};
  // One place: a hang anywhere in it leaves the reading out.
  auto run = RunProgram(p, du, {"backup cache size", kCacheDir, true},
                        std::string("Error running du command on ") + kCacheDir + ": ");
  if (!run) return BackupsCache{};
  const auto& out = *run;
  if (!out.err.ok()) {
    // du still printed the total of what it could read, after its
    // complaints: that goes out.
    if (!platform::EndedWithStatusOneAfterOutput(out)) return BackupsCache{};
    return BackupsCache{TotalLine(out.value)};
  }
  auto fields = platform::SplitWhiteSpace(out.value);
  if (fields.empty()) {
    p.log->Print(std::string("Unexpected du output for ") + kCacheDir + ": " + out.value);
    return BackupsCache{};
  }
  auto total = platform::ParseUint64(fields.front());
  if (!total.err.ok()) {
    p.log->Print(std::string("Error parsing du output for ") + kCacheDir + ": " +
                 total.err.message());
    return BackupsCache{};
  }
  return BackupsCache{total.value};
}

void GetBackupsInfo(const Config& cfg, Channel<BackupsCache>& out, WaitGroup& wg) {
  Deliver(out, wg, backupsInfo(cfg, platform::Real()));
}

}  // namespace quorvane
