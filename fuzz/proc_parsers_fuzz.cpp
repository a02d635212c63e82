// Fuzz target for the parsers of the kernel's "stat" processor line, its
// "meminfo" table and a process's "autogroup" line. Each input is used
// twice:
//  - as raw text (two stat samples, a meminfo table, an autogroup line): no
//    crash, a stat line is accepted only when the agent's white-space
//    splitter finds at least eight fields in it, the first beginning with
//    cpu, and whatever parses gives figures the report can carry: a busy
//    share that is a number from 0 to 100, a memory share that is a finite
//    number, a nice value from -20 to 19 read from a text of the kernel's
//    shape;
//  - as the choices for kernel-shaped text built here (a processor line of
//    whole tick counts, a meminfo table with noise lines, " kB" units and
//    blanks, an autogroup line) whose figures must be exactly those it was
//    built from.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autogroup.h"
#include "platform/numbers.h"
#include "platform/proc_parsers.h"
#include "platform/text.h"

namespace quorvane::fuzz {
namespace {

using platform::BusyPercent;
using platform::CpuTimes;
using platform::MemoryStats;
using platform::ParseCpuLine;
using platform::ParseMeminfo;

[[noreturn]] void Fail(const std::string& why, std::string_view text) {
  std::fprintf(stderr, "proc parsers: %s\ntext (%zu bytes): %.*s\n", why.c_str(), text.size(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

void CheckBusy(const CpuTimes& a, const CpuTimes& b, const std::string& texts) {
  const double p = BusyPercent(a, b);
  if (!(p >= 0 && p <= 100)) Fail("busy share " + std::to_string(p) + " outside 0..100", texts);
}

void CheckRaw(FuzzedDataProvider& p) {
  const std::string stat_a = p.ConsumeRandomLengthString(256);
  const std::string stat_b = p.ConsumeRandomLengthString(256);
  const std::string meminfo = p.ConsumeRandomLengthString(1024);

  const std::optional<CpuTimes> a = ParseCpuLine(stat_a);
  const std::optional<CpuTimes> b = ParseCpuLine(stat_b);
  // Fields are cut by the agent's one white-space rule, which also counts
  // Unicode white space in text that is not plain ASCII.
  const std::vector<std::string_view> fields =
      platform::SplitWhiteSpace(std::string_view(stat_a).substr(0, stat_a.find('\n')));
  if (a && (fields.size() < 8 || !fields[0].starts_with("cpu"))) {
    Fail("accepted a line without eight fields, the first beginning with cpu", stat_a);
  }
  if (a && b) CheckBusy(*a, *b, stat_a + "\n--- then ---\n" + stat_b);

  const platform::Result<MemoryStats> m = ParseMeminfo(meminfo);
  if (m.err.ok() && !std::isfinite(m.value.used_percent)) {
    Fail("memory share is not a finite number", meminfo);
  }

  const std::string autogroup = p.ConsumeRandomLengthString(64);
  const platform::Result<int> nice = platform::ParseAutogroupNice(autogroup);
  if (nice.err.ok() &&
      (nice.value < -20 || nice.value > 19 || !autogroup.starts_with("/autogroup-") ||
       !autogroup.ends_with("\n") || autogroup.find(' ') == std::string::npos)) {
    Fail("accepted an autogroup text not of the kernel's shape", autogroup);
  }
}

// "/autogroup-ID nice N" and a line feed, as the kernel writes it.
void CheckKernelShapedAutogroup(FuzzedDataProvider& p) {
  const int nice = p.ConsumeIntegralInRange(-20, 19);
  const std::string text = "/autogroup-" + std::to_string(p.ConsumeIntegral<uint64_t>()) +
                           " nice " + std::to_string(nice) + "\n";
  const platform::Result<int> got = platform::ParseAutogroupNice(text);
  if (!got.err.ok() || got.value != nice) Fail("kernel-shaped autogroup line misread", text);
}

std::string Blank(FuzzedDataProvider& p) {
  static const char* const kBlanks[] = {" ", "  ", "\t", " \t "};
  return p.PickValueInArray(kBlanks);
}

// Blanks between a processor line's fields: the kernel's, and Unicode white
// space, which the agent's splitter counts too once the text holds a
// non-ASCII byte (as these do themselves).
std::string FieldBlank(FuzzedDataProvider& p) {
  static const char* const kBlanks[] = {" ", "  ", "\t", " \t ", "\u3000", "\u00a0", " \u2009"};
  return p.PickValueInArray(kBlanks);
}

// A processor line of whole tick counts, as the kernel writes it.
void CheckKernelShapedStat(FuzzedDataProvider& p) {
  std::string texts;
  CpuTimes samples[2];
  for (CpuTimes& t : samples) {
    static const char* const kNames[] = {"cpu", "cpu0", "cpu12"};
    std::string line = p.PickValueInArray(kNames);
    double* slots[] = {&t.user, &t.nice,    &t.system, &t.idle,  &t.iowait,
                       &t.irq,  &t.softirq, &t.steal,  &t.guest, &t.guest_nice};
    const int fields = p.ConsumeIntegralInRange(7, 12);
    for (int i = 0; i < fields; ++i) {
      // Kernel counters fit in 64 bits; keep them exact in a double.
      const uint64_t ticks = p.ConsumeIntegralInRange<uint64_t>(0, uint64_t{1} << 53);
      line += FieldBlank(p) + std::to_string(ticks);
      if (i < 10) *slots[i] = static_cast<double>(ticks) / 100;
    }
    if (p.ConsumeBool()) line += "\ncpu0 1 2 3 4 5 6 7\nintr 1 2\n";
    const std::optional<CpuTimes> got = ParseCpuLine(line);
    if (!got) Fail("kernel-shaped processor line refused", line);
    for (size_t i = 0; i < std::size(slots); ++i) {
      const double* got_slots[] = {&got->user,   &got->nice,      &got->system,  &got->idle,
                                   &got->iowait, &got->irq,       &got->softirq, &got->steal,
                                   &got->guest,  &got->guest_nice};
      if (*got_slots[i] != *slots[i]) Fail("counter " + std::to_string(i) + " read wrongly", line);
    }
    texts += line + "\n--- then ---\n";
  }
  CheckBusy(samples[0], samples[1], texts);
}

// A meminfo table with the five used keys (some left out), other keys,
// lines that do not count, blanks and the " kB" unit.
void CheckKernelShapedMeminfo(FuzzedDataProvider& p) {
  static const char* const kKeys[] = {"MemTotal", "MemFree", "Buffers", "Cached", "SReclaimable"};
  static const char* const kNoise[] = {"MemAvailable:   123 kB",
                                       "SwapCached: 0 kB",
                                       "Cached: 1: 2",
                                       "Buffers",
                                       "HugePages_Total:       0",
                                       "",
                                       "Hugepagesize:    2048 kB",
                                       "junk line"};
  uint64_t values[5] = {0, 0, 0, 0, 0};
  std::string text;
  for (int n = p.ConsumeIntegralInRange(0, 12); n > 0; --n) {
    const size_t which = p.ConsumeIntegralInRange<size_t>(0, 5);
    if (which == 5) {
      text += p.PickValueInArray(kNoise);
    } else {
      const uint64_t kb = p.ConsumeIntegral<uint64_t>() >> p.ConsumeIntegralInRange(0, 63);
      values[which] = kb * 1024;  // wraps like the reading
      text += std::string(p.ConsumeBool() ? " " : "") + kKeys[which] + ":" + Blank(p) +
              std::to_string(kb) + (p.ConsumeBool() ? " kB" : "") + (p.ConsumeBool() ? " " : "");
    }
    text += p.ConsumeBool() ? "\r\n" : "\n";
  }
  const platform::Result<MemoryStats> got = ParseMeminfo(text);
  if (!got.err.ok()) Fail("kernel-shaped meminfo refused: " + got.err.message(), text);
  const uint64_t total = values[0], free = values[1];
  const uint64_t used = total - free - values[2] - (values[3] + values[4]);
  const double percent =
      total == 0 ? 0 : static_cast<double>(used) / static_cast<double>(total) * 100;
  if (got.value.total != total || got.value.free != free || got.value.used != used) {
    Fail("meminfo figures differ", text);
  }
  if (got.value.used_percent != percent) Fail("memory share differs", text);
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FuzzedDataProvider p(data, size);
    quorvane::fuzz::CheckRaw(p);
  }
  FuzzedDataProvider p(data, size);
  quorvane::fuzz::CheckKernelShapedStat(p);
  quorvane::fuzz::CheckKernelShapedMeminfo(p);
  quorvane::fuzz::CheckKernelShapedAutogroup(p);
  return 0;
}
