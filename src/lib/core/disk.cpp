#include "lib/core/disk.h"

#include "platform/format.h"

namespace quorvane {

DiskUsage diskUsageFrom(const platform::FsStats& stats) {
  DiskUsage usage;
  usage.Total = stats.blocks * stats.block_size;
  usage.Free = stats.blocks_avail * stats.block_size;
  usage.Used = (stats.blocks - stats.blocks_avail) * stats.block_size;
  // A file system without blocks has no share to give; 0 keeps the report
  // encodable.
  if (usage.Total != 0) {
    usage.UsedPercentage = static_cast<double>(usage.Used) / static_cast<double>(usage.Total) * 100;
  }
  return usage;
}

std::string diskUsageText(const DiskUsage& usage) {
  return "{" + std::to_string(usage.Total) + " " + std::to_string(usage.Free) + " " +
         std::to_string(usage.Used) + " " + platform::FormatFloat(usage.UsedPercentage) + "}";
}

DiskUsage diskInfoAt(const Config& cfg, const platform::Platform& p, const std::string& path) {
  if (cfg.GetBool(kSkipSpace)) return DiskUsage{};
  const bool debug = cfg.GetBool(kDebug);
  if (debug) p.log->Print("Running disk check...");
  auto stats = platform::Statfs(path);
  // A failed call leaves the counts at 0: say so rather than pass the zeros
  // off as a measurement.
  if (!stats.err.ok()) p.log->Print("Error getting disk usage: " + stats.err.message());
  DiskUsage usage = diskUsageFrom(stats.value);
  if (debug) p.log->Print("Disk usage: " + diskUsageText(usage));
  return usage;
}

DiskUsage diskInfo(const Config& cfg, const platform::Platform& p) {
  return diskInfoAt(cfg, p, "/");
}

void GetDiskInfo(const Config& cfg, Channel<DiskUsage>& out, WaitGroup& wg) {
  Deliver(out, wg, diskInfo(cfg, platform::Real()));
}

}  // namespace quorvane
