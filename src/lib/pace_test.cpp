/*
 * Runs the pacing functions on fixed figures, with no clock read and no process started. Three
 * table tests cover PaceAfter, LiftedNice and WaitsForAnotherTick, with rows placed on both sides
 * of the thresholds. The last two tests cover the log lines: PaceChange and LiftChange compare the
 * cycle's was_busy and was_lift with the new pace, so the same load goes first to PaceAfter and
 * then to the line's function. The tests share no state and can run in any order.
 */
#include "lib/pace.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Contention (what the walks ran and waited for a processor, whether the
// cycle before found the processors busy, and the lift its walks ran
// with) and lateness (how long the cycle took) in; the pace and the
// priority out.
TEST(Pace, ContentionAndLatenessInPaceAndPriorityOut) {
  // Rows are filled by position, so the order of the fields matters: ran and waited have the same
  // type, and swapping them would still compile.
  struct Case {
    const char* name;
    milliseconds ran, waited;
    seconds took;
    bool was_busy;
    // Sets how little waiting keeps a busy server busy: waited times 2, 6 or 18 for lift 0, 1 or 2
    // must reach ran. With 9000 ms run at lift 1, 1500 ms gives 9000 and stays busy, while 1499 ms
    // gives 8994 and does not.
    int was_lift;
    bool busy;
    // While busy, 175 s less took and never negative: 15 s leaves 160 s, 300 s leaves zero. A pace
    // that is not busy has zero too, whatever the cycle took.
    seconds rest;
    // Both upper marks are exclusive: 60 s adds no step, and 175 s adds one step instead of going
    // straight to 2.
    int lift;
  } cases[] = {
      {"an idle server", milliseconds(1500), milliseconds(20), seconds(2), false, 0, false,
       seconds(0), 0},
      {"a free processor beside a busy one", milliseconds(1500), milliseconds(300), seconds(2),
       false, 0, false, seconds(0), 0},
      {"walks at a tenth of a processor", milliseconds(1500), milliseconds(13500), seconds(15),
       false, 0, true, seconds(160), 0},
      {"waited as long as they ran", milliseconds(1000), milliseconds(1000), seconds(2), false, 0,
       true, seconds(173), 0},
      {"waited a little less than they ran", milliseconds(1000), milliseconds(999), seconds(2),
       false, 0, false, seconds(0), 0},
      {"busy before, waited half as long as they ran", milliseconds(1000), milliseconds(500),
       seconds(2), true, 0, true, seconds(173), 0},
      {"busy before, waited less than half", milliseconds(1000), milliseconds(499), seconds(2),
       true, 0, false, seconds(0), 0},
      {"too little run to tell", milliseconds(199), milliseconds(5000), seconds(6), false, 0, false,
       seconds(0), 0},
      {"too little run to tell, busy before", milliseconds(199), milliseconds(5000), seconds(6),
       true, 0, false, seconds(0), 0},
      {"no walks at all", milliseconds(0), milliseconds(0), seconds(1), true, 0, false, seconds(0),
       0},
      {"a cycle within the late mark: less rest, no lift", milliseconds(6000), milliseconds(54000),
       seconds(60), true, 0, true, seconds(115), 0},
      {"a late cycle: less rest, a step of lift", milliseconds(7500), milliseconds(67500),
       seconds(75), true, 0, true, seconds(100), 1},
      {"the first busy cycle, late", milliseconds(7500), milliseconds(67500), seconds(75), false, 0,
       true, seconds(100), 1},
      {"late again: the highest lift", milliseconds(7500), milliseconds(60000), seconds(70), true,
       1, true, seconds(105), 2},
      {"late at the highest lift: no higher", milliseconds(7500), milliseconds(60000), seconds(70),
       true, 2, true, seconds(105), 2},
      {"a cycle as long as the gap: no rest, a step", milliseconds(7500), milliseconds(200000),
       seconds(175), true, 0, true, seconds(0), 1},
      {"a cycle longer than the gap: no rest, the highest lift at once", milliseconds(9000),
       milliseconds(300000), seconds(300), true, 0, true, seconds(0), 2},
      {"lifted and between the marks: kept", milliseconds(9000), milliseconds(9000), seconds(40),
       true, 1, true, seconds(135), 1},
      {"lifted and kept up: a step down", milliseconds(9000), milliseconds(4500), seconds(15), true,
       2, true, seconds(160), 1},
      {"lifted once, waited a sixth of what they ran: still busy", milliseconds(9000),
       milliseconds(1500), seconds(15), true, 1, true, seconds(160), 0},
      {"lifted once, waited less than a sixth: free", milliseconds(9000), milliseconds(1499),
       seconds(15), true, 1, false, seconds(0), 0},
      {"lifted twice, waited an eighteenth: still busy", milliseconds(9000), milliseconds(500),
       seconds(15), true, 2, true, seconds(160), 1},
      {"lifted twice, free: the unit's priority at once", milliseconds(9000), milliseconds(100),
       seconds(15), true, 2, false, seconds(0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pace pace = PaceAfter({{c.ran, c.waited}, c.took, c.was_busy, c.was_lift});
    EXPECT_EQ(pace.busy, c.busy);
    // The seconds convert to nanoseconds for the comparison, so nothing is rounded away.
    EXPECT_EQ(pace.rest, c.rest);
    EXPECT_EQ(pace.lift, c.lift);
  }
}

// What each step of lift runs the walks at, from the unit's value.
TEST(Pace, TheNiceValueOfEachLift) {
  // The rows reach each bound: lift 3 counts as 2, 7 less 10 stops at 0, and a unit value of 0 or
  // below comes back unchanged.
  struct Case {
    int unit_nice, lift, nice;
  } cases[] = {
      {10, 0, 10}, {10, 1, 5}, {10, 2, 0}, {10, 3, 0},  {19, 2, 9},
      {7, 1, 2},   {7, 2, 0},  {0, 2, 0},  {-5, 2, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit_nice) + " lifted " + std::to_string(c.lift));
    EXPECT_EQ(LiftedNice(c.unit_nice, c.lift), c.nice);
  }
}

// The ticks a cycle waits for after a rest: while the next still falls by
// the rest's end, and none once the rest is over, however long ago the
// tick it took fell due (a cycle longer than the gap).
TEST(Pace, TheTicksAfterARest) {
  using Clock = std::chrono::steady_clock;
  // An arbitrary fixed point: only the distances from it count.
  const Clock::time_point report{std::chrono::hours(1)};
  struct Case {
    const char* name;
    seconds since_report, rest;
    bool waits;
  } cases[] = {
      {"no rest", seconds(0), seconds(0), false},
      {"no rest, the tick taken long after", seconds(20), seconds(0), false},
      {"a rest of 150 s, at the first tick", seconds(5), seconds(150), true},
      {"a rest of 150 s, one period before its end", seconds(120), seconds(150), true},
      {"a rest of 150 s, less than a period before its end", seconds(121), seconds(150), false},
      {"a rest shorter than a period", seconds(5), seconds(20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a 30 s period and a 150 s rest, a tick at 120 s waits, as the next falls exactly on the
    // end; at 121 s the next would fall at 151 s.
    EXPECT_EQ(WaitsForAnotherTick(report + c.since_report, report + c.rest, seconds(30)), c.waits);
  }
}

TEST(Pace, TheLineOfAChangeAndNoneWithout) {
  // Waited 13500 of 15000 ms wanted, hence 90%. The lift is left out and defaults to 0.
  const CycleLoad busy{{milliseconds(1500), milliseconds(13500)}, seconds(15), false};
  EXPECT_EQ(PaceChange(busy, PaceAfter(busy), seconds(30)),
            "The processors are busy (the walks waited for a processor 90% of the time they "
            "wanted one): reports about every 175 s until they are not");
  // Twice 500 ms is less than the 1500 ms run, so the busy state ends.
  const CycleLoad free{{milliseconds(1500), milliseconds(500)}, seconds(2), true};
  EXPECT_EQ(PaceChange(free, PaceAfter(free), seconds(30)),
            "The processors are free again (the walks waited for a processor 25% of the time "
            "they wanted one): reports every 30 s");
  // The first load's figures again, but already busy before: no change, no line.
  const CycleLoad still{{milliseconds(1500), milliseconds(13500)}, seconds(15), true};
  EXPECT_EQ(PaceChange(still, PaceAfter(still), seconds(30)), "");
  // No run time is too little to tell, so the pace stays not busy and PaceChange returns before it
  // works out a percentage.
  const CycleLoad none{{}, seconds(1), false};
  EXPECT_EQ(PaceChange(none, PaceAfter(none), seconds(30)), "");
}

TEST(Pace, TheLineOfALiftAndNoneWithout) {
  // Past the 175 s gap the lift goes to 2, so the walks move from nice 5 to nice 0.
  const CycleLoad late{{milliseconds(9000), milliseconds(259000)}, seconds(268), true, 1};
  EXPECT_EQ(LiftChange(late, PaceAfter(late), 10),
            "The walks fall behind the busy pace (the cycle took 268 s): they run at nice 0");
  // Still busy, and under 20 s, so the lift drops from 2 to 1: 10 less 5 is nice 5.
  const CycleLoad kept_up{{milliseconds(9000), milliseconds(5000)}, seconds(14), true, 2};
  EXPECT_EQ(LiftChange(kept_up, PaceAfter(kept_up), 10),
            "The walks run at nice 5 again (the cycle took 14 s)");
  // Six times 100 ms is far below 9000 ms, so the pace is no longer busy and its lift falls to 0.
  const CycleLoad free{{milliseconds(9000), milliseconds(100)}, seconds(12), true, 1};
  EXPECT_EQ(LiftChange(free, PaceAfter(free), 10),
            "The walks run at nice 10 again (the cycle took 12 s)");
  // No line where a lift changes nothing: already at nice 0.
  EXPECT_EQ(LiftChange(late, PaceAfter(late), 0), "");
  // The pace is written by hand because PaceAfter would lower the lift after a 14 s cycle; here it
  // stays at 2, so the nice value does not change.
  EXPECT_EQ(LiftChange(kept_up, {true, seconds(161), 2}, 10), "");
}

}  // namespace
}  // namespace quorvane
