#include "lib/core/backups_cache.h"

#include "platform/numbers.h"
#include "platform/text.h"

namespace quorvane {
namespace {

constexpr const char* kCacheDir = "/root/.cache/kopia/";

}  // namespace

BackupsCache backupsInfo(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipBackupsCacheSize)) return BackupsCache{};
  // Both streams together: a warning du prints before the total then spoils
  // the first field, and the reading fails rather than guess.
  auto out = p.runner->Run(
      {.program = "du", .args = {"-s", kCacheDir}, .capture = platform::Capture::kOutputAndError});
  if (!out.err.ok()) {
    p.log->Print(std::string("Error running du command on ") + kCacheDir + ": " +
                 out.err.message());
    return BackupsCache{};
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
