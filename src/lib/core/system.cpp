/*
 * Fills one record from two independent sources, the host information and a bash pipeline, and
 * delivers it through the channel.
 */
#include "lib/core/system.h"

#include "lib/core/apart.h"

namespace quorvane {

std::string getAgentVersion(const platform::Platform& p) {
  const platform::Command bash{.program = "bash",
                               .args = {"-c", kAgentVersionPipeline},
                               .capture = platform::Capture::kOutput};
  auto run = RunProgram(p, bash, {"agent version", ""}, "Could not get Agent version: ");
  // The status is that of the pipeline's last stage, so a failing apt-cache ends as an empty
  // version without a log line.
  return run && run->err.ok() ? run->value : "";
}

System systemInfo(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipSystem)) return System{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running system check...");
  System system;
  auto info = p.host->Info();
  // A failure is logged but does not end the reading: the version is still looked up below.
  if (info.err.ok()) {
    system.Os = info.value.platform;
    system.Kernel = info.value.kernel_version;
  } else {
    p.log->Print("Error getting system info: " + info.err.message());
  }
  system.AgentVersion = getAgentVersion(p);
  return system;
}

void GetSystemInfo(const Config& cfg, Channel<System>& out, WaitGroup& wg) {
  Deliver(out, wg, systemInfo(cfg, platform::Real()));
}

}  // namespace quorvane
