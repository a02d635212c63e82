#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <climits>

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(MillisecondsLeft, RoundsUpAndStopsAtZeroAndIntMax) {
  const SteadyClock::time_point now{};
  struct Case {
    SteadyClock::duration to_deadline;
    int want;
  } cases[] = {
      {-5ms, 0},
      {0ms, 0},
      // A part of a millisecond left waits a whole one: never 0, so no spin.
      {300us, 1},
      {1ms, 1},
      {1001us, 2},
      {2s, 2000},
      {24h * 365, INT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MillisecondsLeft(now + c.to_deadline, now), c.want)
        << std::chrono::duration_cast<std::chrono::microseconds>(c.to_deadline).count() << "us";
  }
}

}  // namespace
}  // namespace quorvane::platform
