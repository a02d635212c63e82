/*
 * Turns the host's virtual-memory reading into a MemoryUsage record; a skipped or failed reading
 * gives the default record.
 */
#include "lib/core/memory.h"

namespace quorvane {

MemoryUsage memoryInfo(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipMemory)) return MemoryUsage{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running memory check...");
  auto mem = p.host->VirtualMemory();
  if (!mem.err.ok()) {
    p.log->Print("Error getting memory usage: " + mem.err.message());
    return MemoryUsage{};
  }
  // Filled by position, so the order must match the fields of MemoryUsage.
  return MemoryUsage{mem.value.total, mem.value.free, mem.value.used, mem.value.used_percent};
}

void GetMemoryInfo(const Config& cfg, Channel<MemoryUsage>& out, WaitGroup& wg) {
  Deliver(out, wg, memoryInfo(cfg, platform::Real()));
}

}  // namespace quorvane
