#include "platform/ticker.h"

#include <thread>

namespace quorvane::platform {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint deadline) override {
    // sleep_until may wake early on some systems; keep going until due.
    while (Now() < deadline) std::this_thread::sleep_until(deadline);
  }
};

}  // namespace

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

Ticker::Ticker(std::chrono::nanoseconds period, Clock& clock)
    : period_(period), clock_(clock), start_(clock.Now()), last_taken_(start_) {}

Clock::TimePoint Ticker::NextGridPointAfter(Clock::TimePoint t) const {
  auto periods = (t - start_) / period_;  // whole periods elapsed since the start
  return start_ + (periods + 1) * period_;
}

Clock::TimePoint Ticker::Wait() {
  Clock::TimePoint due = NextGridPointAfter(last_taken_);
  Clock::TimePoint now = clock_.Now();
  if (due > now) {
    clock_.SleepUntil(due);
    now = clock_.Now();
  }
  // Grid points between due and now fell while this tick was waiting: they
  // are dropped by starting the next search from now.
  last_taken_ = now;
  return due;
}

}  // namespace quorvane::platform
