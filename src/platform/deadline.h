// Deadlines of whole exchanges. An exchange (a child's output, an upload, a
// database conversation) gets one point in steady time, and every wait in
// it counts down to that point, so a peer that trickles bytes cannot
// stretch the exchange past its limit.
#pragma once

#include <chrono>

namespace quorvane::platform {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline, for poll and the like: rounded up, so a
// wait never ends a fraction of a millisecond short and spins; 0 once the
// deadline has passed; at most INT_MAX.
// now is a parameter for the tests.
int MillisecondsLeft(SteadyClock::time_point deadline,
                     SteadyClock::time_point now = SteadyClock::now());

}  // namespace quorvane::platform
