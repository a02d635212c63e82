// How the report cycles are paced against the server's load. Nearly all
// of a cycle's cost is its walks of the sites, which cost the same
// processor time whenever they run: on a server whose processors are
// contended, every walk takes that time from the customers' services. So
// while the walks wait for a processor longer than they run, the agent
// reports about every kBusyReportGap instead of every period, which is
// what an operator needs of a busy server, at a share of the cost; on a
// server with a free processor, every cycle runs on its tick as before.
// A tree so large that even that pace leaves its walk too little of a
// processor to end in time (a cycle past kLateCycle) lifts the walks'
// priority a step at a time, each about three times the weight, back to
// the unit's once cycles are short again: the same processor time, sooner.
//
// Pure: main feeds it each cycle's figures, sleeps and sets the walks'
// nice value as it says.
#pragma once

#include <chrono>
#include <string>

#include "platform/watched/progress.h"

namespace quorvane {

// While the processors are contended, reports come at most this far
// apart: the next cycle starts on the last tick before this long after the
// report, less the time the cycle took, so that one that takes as long as
// the last reports between one period and no time before it.
inline constexpr std::chrono::seconds kBusyReportGap{175};

// A busy cycle that took longer than this, a third of the gap, lifts the
// walks' priority a step (one longer than kBusyReportGap to the highest at
// once): the next report comes past the gap as soon as a cycle takes
// longer than the one before, and a long one has the most room to. One
// shorter than kKeptUpCycle lowers it a step.
inline constexpr std::chrono::seconds kLateCycle{60};
inline constexpr std::chrono::seconds kKeptUpCycle{20};
// The steps above the unit's priority, 5 nice values each, never below
// nice 0: nice 10, 5 and 0 under the unit's Nice=10.
inline constexpr int kHighestLift = 2;
inline constexpr int kNicePerLift = 5;

// What a cycle tells of the processors.
struct CycleLoad {
  // What its watched children (the walks) ran and waited for a
  // processor, summed.
  platform::ProcessorTime walks;
  // From its start to its report.
  std::chrono::nanoseconds took{0};
  // Whether the processors were found contended after the cycle before,
  // and the lift its walks ran with.
  bool was_busy = false;
  int was_lift = 0;
};

struct Pace {
  // The processors are contended: the walks waited for a processor at
  // least as long as they ran (half as long to stay contended, a third of
  // that again for each step of lift, which cuts their wait as much), and
  // ran long enough to tell.
  bool busy = false;
  // The next cycle starts on the last tick at most this long after this
  // cycle's report: zero for the next tick.
  std::chrono::nanoseconds rest{0};
  // The steps, 0 to kHighestLift, that the next cycle's walks run above
  // the unit's priority; 0 whenever the processors are not busy.
  int lift = 0;
};

// The pace after a cycle with that load.
Pace PaceAfter(const CycleLoad& load);

// The nice value for walks lifted that many steps above the agent's own
// at start, unit_nice: never below 0, nor above unit_nice.
int LiftedNice(int unit_nice, int lift);

// Whether the next cycle, on a tick taken at now, waits for one more tick
// of period instead, as that one still falls by rest_end (the report's
// time plus the rest): never once rest_end is less than a period ahead,
// so a cycle that ran past its rest starts on the tick it took.
bool WaitsForAnotherTick(std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point rest_end,
                         std::chrono::nanoseconds period);

// The line to log when the pace changes after a cycle with that load,
// empty when it does not: "The processors are busy (the walks waited for
// a processor N% of the time they wanted one): reports about every 175 s
// until they are not" and "The processors are free again (the walks
// waited N% ...): reports every 30 s". period is the ticks' period.
std::string PaceChange(const CycleLoad& load, const Pace& pace, std::chrono::seconds period);

// The line to log when the walks' lift changes, empty when it does not:
// "The walks fall behind the busy pace (the cycle took N s): they run at
// nice M" and "The walks run at nice M again (the cycle took N s)".
// unit_nice is as for LiftedNice.
std::string LiftChange(const CycleLoad& load, const Pace& pace, int unit_nice);

}  // namespace quorvane
