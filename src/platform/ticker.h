// The periodic ticker that paces the report cycles. Ticks fall on a fixed
// grid counted from the ticker's start (start + period, start + 2 periods,
// ...), never from the end of a cycle. At most one tick waits to be taken:
// a tick that falls due while another is still waiting is dropped, so a
// long cycle is followed at once by one more cycle and the ticks it missed
// are not made up.
//
// The ticker has no thread of its own: Wait works out from the clock which
// tick is due, so a test drives it with a fake clock and never sleeps.
#pragma once

#include <chrono>

namespace quorvane::platform {

// A monotonic clock that can also sleep. A seam for tests.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Returns once Now() has reached deadline.
  virtual void SleepUntil(TimePoint deadline) = 0;
};

// The system's monotonic clock.
Clock& RealClock();

class Ticker {
 public:
  // Starts the grid at clock.Now(); the first tick is one period later.
  // REQUIRES: period > 0; clock outlives the ticker.
  Ticker(std::chrono::nanoseconds period, Clock& clock);

  // Blocks until a tick is due and takes it. Returns the grid time of the
  // tick taken: a tick that was already waiting is returned at once, even
  // though it is in the past.
  Clock::TimePoint Wait();

 private:
  // The first grid point strictly after t.
  Clock::TimePoint NextGridPointAfter(Clock::TimePoint t) const;

  std::chrono::nanoseconds period_;
  Clock& clock_;
  Clock::TimePoint start_;
  // When the last tick was taken (the start at first). The waiting tick, if
  // any, is the first grid point after it; later ones were dropped.
  Clock::TimePoint last_taken_;
};

}  // namespace quorvane::platform
