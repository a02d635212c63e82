#include "lib/pace.h"

#include <algorithm>

namespace quorvane {
namespace {

// Below this much processor time a cycle's walks cost too little to be
// worth a later report, and their wait says little.
constexpr std::chrono::milliseconds kTellingRun{200};

}  // namespace

Pace PaceAfter(const CycleLoad& load) {
  const auto& [ran, waited] = load.walks;
  // Hysteresis: a server near the edge does not flip its pace every cycle.
  const bool busy = ran >= kTellingRun && (load.was_busy ? 2 * waited >= ran : waited >= ran);
  if (!busy) return {};
  return {true, std::max<std::chrono::nanoseconds>(kBusyReportGap - load.took, {})};
}

bool WaitsForAnotherTick(std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point rest_end,
                         std::chrono::nanoseconds period) {
  return now + period <= rest_end;
}

std::string PaceChange(const CycleLoad& load, const Pace& pace, std::chrono::seconds period) {
  if (pace.busy == load.was_busy) return {};
  const auto& [ran, waited] = load.walks;
  const auto wanted = ran + waited;
  const long long percent = wanted.count() > 0 ? waited * 100 / wanted : 0;
  const std::string why = " (the walks waited for a processor " + std::to_string(percent) +
                          "% of the time they wanted one): reports ";
  if (pace.busy) {
    return "The processors are busy" + why + "about every " +
           std::to_string(kBusyReportGap.count()) + " s until they are not";
  }
  return "The processors are free again" + why + "every " + std::to_string(period.count()) + " s";
}

}  // namespace quorvane
