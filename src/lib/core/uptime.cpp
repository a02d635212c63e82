/*
 * Reads the uptime through the platform's host metrics and, for the agent, delivers that one
 * record.
 */
#include "lib/core/uptime.h"

namespace quorvane {

Uptime serverUptime(const Config& cfg, const platform::Platform& p) {
  // Comes before the debug line, so a skipped reading logs nothing.
  if (cfg.GetBool(kSkipUptime)) return Uptime{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running uptime check...");
  auto seconds = p.host->Uptime();
  if (!seconds.err.ok()) {
    p.log->Print("Error getting uptime: " + seconds.err.message());
    return Uptime{};
  }
  return Uptime{seconds.value};
}

void GetServerUptime(const Config& cfg, Channel<Uptime>& out, WaitGroup& wg) {
  Deliver(out, wg, serverUptime(cfg, platform::Real()));
}

}  // namespace quorvane
