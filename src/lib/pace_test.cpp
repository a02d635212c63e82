#include "lib/pace.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Contention (what the walks ran and waited for a processor, and whether
// the cycle before found the processors busy) and lateness (how long the
// cycle took) in; the pace out.
TEST(Pace, ContentionAndLatenessInPaceOut) {
  struct Case {
    const char* name;
    milliseconds ran, waited;
    seconds took;
    bool was_busy;
    bool busy;
    seconds rest;
  } cases[] = {
      {"an idle server", milliseconds(1500), milliseconds(20), seconds(2), false, false,
       seconds(0)},
      {"a free processor beside a busy one", milliseconds(1500), milliseconds(300), seconds(2),
       false, false, seconds(0)},
      {"walks at a tenth of a processor", milliseconds(1500), milliseconds(13500), seconds(15),
       false, true, seconds(160)},
      {"waited as long as they ran", milliseconds(1000), milliseconds(1000), seconds(2), false,
       true, seconds(173)},
      {"waited a little less than they ran", milliseconds(1000), milliseconds(999), seconds(2),
       false, false, seconds(0)},
      {"busy before, waited half as long as they ran", milliseconds(1000), milliseconds(500),
       seconds(2), true, true, seconds(173)},
      {"busy before, waited less than half", milliseconds(1000), milliseconds(499), seconds(2),
       true, false, seconds(0)},
      {"too little run to tell", milliseconds(199), milliseconds(5000), seconds(6), false, false,
       seconds(0)},
      {"too little run to tell, busy before", milliseconds(199), milliseconds(5000), seconds(6),
       true, false, seconds(0)},
      {"no walks at all", milliseconds(0), milliseconds(0), seconds(1), true, false, seconds(0)},
      {"a late cycle: less rest", milliseconds(7500), milliseconds(67500), seconds(75), true, true,
       seconds(100)},
      {"a cycle as long as the gap: no rest", milliseconds(7500), milliseconds(200000),
       seconds(175), true, true, seconds(0)},
      {"a cycle longer than the gap: no rest", milliseconds(9000), milliseconds(300000),
       seconds(300), true, true, seconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pace pace = PaceAfter({{c.ran, c.waited}, c.took, c.was_busy});
    EXPECT_EQ(pace.busy, c.busy);
    EXPECT_EQ(pace.rest, c.rest);
  }
}

// The ticks a cycle waits for after a rest: while the next still falls by
// the rest's end, and none once the rest is over, however long ago the
// tick it took fell due (a cycle longer than the gap).
TEST(Pace, TheTicksAfterARest) {
  using Clock = std::chrono::steady_clock;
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
    EXPECT_EQ(WaitsForAnotherTick(report + c.since_report, report + c.rest, seconds(30)), c.waits);
  }
}

TEST(Pace, TheLineOfAChangeAndNoneWithout) {
  const CycleLoad busy{{milliseconds(1500), milliseconds(13500)}, seconds(15), false};
  EXPECT_EQ(PaceChange(busy, PaceAfter(busy), seconds(30)),
            "The processors are busy (the walks waited for a processor 90% of the time they "
            "wanted one): reports about every 175 s until they are not");
  const CycleLoad free{{milliseconds(1500), milliseconds(500)}, seconds(2), true};
  EXPECT_EQ(PaceChange(free, PaceAfter(free), seconds(30)),
            "The processors are free again (the walks waited for a processor 25% of the time "
            "they wanted one): reports every 30 s");
  const CycleLoad still{{milliseconds(1500), milliseconds(13500)}, seconds(15), true};
  EXPECT_EQ(PaceChange(still, PaceAfter(still), seconds(30)), "");
  const CycleLoad none{{}, seconds(1), false};
  EXPECT_EQ(PaceChange(none, PaceAfter(none), seconds(30)), "");
}

}  // namespace
}  // namespace quorvane
