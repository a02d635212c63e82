/*
 * Takes one five-second sample of processor use and hands on its first value. A skip, an error and
 * an empty answer all give the default record, so only the log tells an error from an idle
 * machine.
 */
#include "lib/core/cpu.h"

#include <chrono>

namespace quorvane {

CpuUsage cpuUsage(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipCpu)) return CpuUsage{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running CPU check...");
  auto percent = p.host->CpuPercent(std::chrono::nanoseconds(5000000000));
  if (!percent.err.ok()) {
    p.log->Print("Error getting CPU usage: " + percent.err.message());
    return CpuUsage{};
  }
  // No processor line in either sample: nothing measured, and no error.
  if (percent.value.empty()) return CpuUsage{};
  return CpuUsage{percent.value.front()};
}

void GetCpuUsage(const Config& cfg, Channel<CpuUsage>& out, WaitGroup& wg) {
  Deliver(out, wg, cpuUsage(cfg, platform::Real()));
}

}  // namespace quorvane
