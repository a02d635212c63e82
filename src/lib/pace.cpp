#include "lib/pace.h"

#include <algorithm>

namespace quorvane {
namespace {

// Below this much processor time a cycle's walks cost too little to be
// worth a later report, and their wait says little.
constexpr std::chrono::milliseconds kTellingRun{200};

// Whether walks that ran and waited so long find the processors contended.
bool Contended(const platform::ProcessorTime& walks, bool was_busy, int was_lift) {
  const auto& [ran, waited] = walks;
  if (ran < kTellingRun) return false;
  if (!was_busy) return waited >= ran;
  // Hysteresis: a server near the edge does not flip its pace every cycle.
  // Each step of lift triples the walks' weight, and so cuts their wait
  // about threefold while the server is as busy.
  long long stay = 2;
  for (int step = 0; step < was_lift; ++step) stay *= 3;
  return stay * waited >= ran;
}

int NextLift(const CycleLoad& load) {
  if (load.took > kBusyReportGap) return kHighestLift;
  if (load.took > kLateCycle) return std::min(load.was_lift + 1, kHighestLift);
  if (load.took < kKeptUpCycle) return std::max(load.was_lift - 1, 0);
  return std::clamp(load.was_lift, 0, kHighestLift);
}

}  // namespace

Pace PaceAfter(const CycleLoad& load) {
  if (!Contended(load.walks, load.was_busy, load.was_lift)) return {};
  return {true, std::max<std::chrono::nanoseconds>(kBusyReportGap - load.took, {}), NextLift(load)};
}

int LiftedNice(int unit_nice, int lift) {
  if (unit_nice <= 0) return unit_nice;
  return std::max(unit_nice - kNicePerLift * std::clamp(lift, 0, kHighestLift), 0);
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

std::string LiftChange(const CycleLoad& load, const Pace& pace, int unit_nice) {
  const int was = LiftedNice(unit_nice, load.was_lift);
  const int now = LiftedNice(unit_nice, pace.lift);
  if (now == was) return {};
  const std::string took =
      "(the cycle took " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(load.took).count()) + " s)";
  const std::string nice = "nice " + std::to_string(now);
  if (now < was) return "The walks fall behind the busy pace " + took + ": they run at " + nice;
  return "The walks run at " + nice + " again " + took;
}

}  // namespace quorvane
