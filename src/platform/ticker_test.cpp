#include "platform/ticker.h"

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

using std::chrono::seconds;

// Time stands still until a test moves it or the ticker sleeps.
class FakeClock : public Clock {
 public:
  TimePoint Now() override { return now_; }
  void SleepUntil(TimePoint deadline) override {
    ++sleeps_;
    if (deadline > now_) now_ = deadline;
  }
  // Seconds since the fake epoch, for readable expectations.
  long At() const { return std::chrono::duration_cast<seconds>(now_ - TimePoint{}).count(); }
  void RunFor(seconds d) { now_ += d; }
  int sleeps() const { return sleeps_; }

 private:
  TimePoint now_{};
  int sleeps_ = 0;
};

long Secs(Clock::TimePoint t) {
  return std::chrono::duration_cast<seconds>(t - Clock::TimePoint{}).count();
}

TEST(Ticker, FirstTickOnePeriodAfterStart) {
  FakeClock clock;
  Ticker ticker(seconds(30), clock);
  EXPECT_EQ(Secs(ticker.Wait()), 30);
  EXPECT_EQ(clock.At(), 30);
  clock.RunFor(seconds(6));  // a short cycle
  EXPECT_EQ(Secs(ticker.Wait()), 60);
  EXPECT_EQ(clock.At(), 60);
}

TEST(Ticker, LongCycleKeepsOneWaitingTickAndDropsTheRest) {
  FakeClock clock;
  Ticker ticker(seconds(30), clock);
  ASSERT_EQ(Secs(ticker.Wait()), 30);

  // A cycle of 70 s, from 30 to 100: the tick at 60 was waiting and is
  // taken at once; the tick at 90 is dropped.
  clock.RunFor(seconds(70));
  int sleeps = clock.sleeps();
  EXPECT_EQ(Secs(ticker.Wait()), 60);
  EXPECT_EQ(clock.At(), 100);
  EXPECT_EQ(clock.sleeps(), sleeps) << "a waiting tick must not sleep";

  // The cycle at 100 ends at 110: the next cycle starts on the grid, at 120.
  clock.RunFor(seconds(10));
  EXPECT_EQ(Secs(ticker.Wait()), 120);
  EXPECT_EQ(clock.At(), 120);

  // A cycle from 120 to 155 leaves the tick at 150 waiting.
  clock.RunFor(seconds(35));
  EXPECT_EQ(Secs(ticker.Wait()), 150);
  EXPECT_EQ(clock.At(), 155);
  // Ending at 170, before the tick at 180: back on the grid.
  clock.RunFor(seconds(15));
  EXPECT_EQ(Secs(ticker.Wait()), 180);
}

TEST(Ticker, CycleEndingOnAGridPointTakesTheWaitingTickOnly) {
  FakeClock clock;
  Ticker ticker(seconds(30), clock);
  ASSERT_EQ(Secs(ticker.Wait()), 30);
  clock.RunFor(seconds(60));  // ends at 90, exactly when a tick falls due
  EXPECT_EQ(Secs(ticker.Wait()), 60);
  EXPECT_EQ(Secs(ticker.Wait()), 120);
  EXPECT_EQ(clock.At(), 120);
}

TEST(Ticker, VeryLongCycleStillGivesOnlyOneExtraTick) {
  FakeClock clock;
  Ticker ticker(seconds(30), clock);
  ASSERT_EQ(Secs(ticker.Wait()), 30);
  clock.RunFor(seconds(1000));  // ends at 1030
  EXPECT_EQ(Secs(ticker.Wait()), 60);
  EXPECT_EQ(clock.At(), 1030);
  EXPECT_EQ(Secs(ticker.Wait()), 1050);
  EXPECT_EQ(clock.At(), 1050);
}

}  // namespace
}  // namespace quorvane::platform
