/*
 * Two independent paths run through this code. For processor load, a caller parses two samples
 * with ParseCpuLine and hands both to BusyPercent, which reduces each to a total and a busy sum
 * and compares the differences. For memory, a single ParseMeminfo call picks out five keys and
 * derives the used figures from them. No state is kept between calls, so the caller has to hold on
 * to the earlier processor sample.
 */
#include "platform/proc_parsers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/text.h"

namespace quorvane::platform {
namespace {

constexpr double kTicksPerSecond = 100;

// total time with guest time left out, and the busy part of it
struct Totals {
  double all;
  double busy;
};

Totals TotalsOf(const CpuTimes& t) {
  // Guest time is already inside user and nice: added and taken away again,
  // in this order, so the sums round exactly as they always have.
  double all = t.user + t.system + t.idle + t.nice + t.iowait + t.irq + t.softirq + t.steal +
               t.guest + t.guest_nice;
  // With user 3, idle 9 and guest 3 seconds, the sum of 15 drops to 12, and busy becomes 3.
  all = all - t.guest - t.guest_nice;
  double busy = all - t.idle - t.iowait;
  return {all, busy};
}

// Scans once from left to right, so a match that only forms where two kept pieces meet stays in
// the result.
std::string RemoveAll(std::string_view text, std::string_view what) {
  std::string out;
  size_t at;
  while ((at = text.find(what)) != std::string_view::npos) {
    out.append(text.substr(0, at));
    text.remove_prefix(at + what.size());
  }
  out.append(text);
  return out;
}

}  // namespace

std::optional<CpuTimes> ParseCpuLine(std::string_view stat_text) {
  std::string_view line = stat_text.substr(0, stat_text.find('\n'));
  std::vector<std::string_view> f = SplitWhiteSpace(line);
  // Eight fields are the label and seven counters. The size test comes first because an empty line
  // has no f[0].
  if (f.size() < 8 || f[0].substr(0, 3) != "cpu") return std::nullopt;
  CpuTimes t;
  double* slots[] = {&t.user, &t.nice,    &t.system, &t.idle,  &t.iowait,
                     &t.irq,  &t.softirq, &t.steal,  &t.guest, &t.guest_nice};
  // Stops at the shorter of the two lists: counters the line lacks keep their 0, and fields past
  // guest_nice are never parsed.
  for (size_t i = 0; i < std::size(slots) && i + 1 < f.size(); ++i) {
    Result<double> ticks = ParseDouble(f[i + 1]);
    if (!ticks.err.ok()) return std::nullopt;
    *slots[i] = ticks.value / kTicksPerSecond;
  }
  return t;
}

double BusyPercent(const CpuTimes& before, const CpuTimes& after) {
  Totals a = TotalsOf(before);
  Totals b = TotalsOf(after);
  // Tested before the total, so two identical samples give 0 rather than 100. The next test then
  // keeps the divisor above zero.
  if (b.busy <= a.busy) return 0;
  if (b.all <= a.all) return 100;
  double percent = (b.busy - a.busy) / (b.all - a.all) * 100;
  return std::clamp(percent, 0.0, 100.0);
}

Result<MemoryStats> ParseMeminfo(std::string_view meminfo_text) {
  uint64_t total = 0, free = 0, buffers = 0, cached = 0, reclaimable = 0;
  struct Key {
    std::string_view name;
    uint64_t* slot;
  } keys[] = {{"MemTotal", &total},
              {"MemFree", &free},
              {"Buffers", &buffers},
              {"Cached", &cached},
              {"SReclaimable", &reclaimable}};
  for (const std::string& line : SplitLines(meminfo_text)) {
    if (std::count(line.begin(), line.end(), ':') != 1) continue;
    size_t colon = line.find(':');
    std::string_view key = TrimSpace(std::string_view(line).substr(0, colon));
    std::string value = RemoveAll(TrimSpace(std::string_view(line).substr(colon + 1)), " kB");
    // Names must match exactly, and a key that appears twice keeps its last value. Values are
    // parsed only after a match, so unused keys may hold any text.
    for (const Key& k : keys) {
      if (k.name != key) continue;
      Result<uint64_t> n = ParseUint64(value);
      if (!n.err.ok()) {
        return Error("meminfo " + std::string(key) + ": \"" + value + "\" is not a whole number");
      }
      *k.slot = n.value * 1024;
    }
  }
  MemoryStats m;
  m.total = total;
  m.free = free;
  m.used = total - free - buffers - (cached + reclaimable);
  // A table without MemTotal has no share to give; 0 keeps the report
  // encodable.
  m.used_percent = total == 0 ? 0 : static_cast<double>(m.used) / static_cast<double>(total) * 100;
  return {m, {}};
}

}  // namespace quorvane::platform
