// Parsers for the kernel's process-information files: the processor line
// of "stat" and the "meminfo" table, and the arithmetic that turns them
// into the figures of the report. Pure functions over text, so the exact
// floating-point results can be checked case by case.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace quorvane::platform {

// Processor time in seconds, per kind, summed over all processors.
struct CpuTimes {
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  double steal = 0, guest = 0, guest_nice = 0;
};

// The times of the first line of a "stat" file's text. The line counts
// only with at least 8 fields, the first starting with "cpu", and every
// counter field up to guest_nice a number; counts are clock ticks (1/100 s).
// nullopt when the line does not count.
std::optional<CpuTimes> ParseCpuLine(std::string_view stat_text);

// Busy share between two samples, 0 to 100: iowait counts as idle, steal
// as busy, guest time as neither. 0 when busy time did not grow, 100 when
// busy time grew but total time did not.
double BusyPercent(const CpuTimes& before, const CpuTimes& after);

struct MemoryStats {
  uint64_t total = 0;       // MemTotal, bytes
  uint64_t free = 0;        // MemFree, bytes
  uint64_t used = 0;        // total - free - buffers - cached - reclaimable slab (wrapping)
  double used_percent = 0;  // used / total * 100; 0 when total is 0
};

// The figures of a "meminfo" file's text. A line counts when it holds
// exactly one colon; missing keys count as 0. Fails when a used key's value
// is not a whole number (meminfo MemFree: "x" is not a whole number).
Result<MemoryStats> ParseMeminfo(std::string_view meminfo_text);

}  // namespace quorvane::platform
