/*
 * Turns a point in steady time into an int timeout, clamped at both ends.
 */
#include "platform/deadline.h"

#include <climits>

namespace quorvane::platform {

int MillisecondsLeft(SteadyClock::time_point deadline, SteadyClock::time_point now) {
  auto left = deadline - now;
  if (left <= SteadyClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Compared before the cast: a year is 31,536,000,000 ms, more than an int holds.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace quorvane::platform
