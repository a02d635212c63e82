/*
 * Checks the share cpuUsage works out from two samples of a stat file, the lines it logs, and that
 * a skip neither samples nor pauses. The fixture's Read carries each case: it writes the first
 * text, runs the reading, and swaps in the second text from within the pause.
 */
#include "lib/core/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/one_record.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// The real provider over a fixture HOST_PROC whose stat file is rewritten
// during the pause instead of waiting five seconds.
class CpuTest : public ::testing::Test {
 protected:
  CpuTest() : proc_("HOST_PROC", dir_.path()) {}

  CpuUsage Read(const Config& cfg, const char* before, const char* after,
                testing::CaptureLogger& log) {
    // With null nothing is written, but a file left by an earlier call stays; a case that needs no
    // file must remove it first.
    if (before != nullptr) dir_.WriteFile("stat", before);
    platform::HostMetricsOptions options;
    options.pause = [this, after](std::chrono::nanoseconds d) {
      paused_.push_back(d);
      // Removed even when nothing replaces it, so that a null after leaves the second sample
      // without a file.
      std::remove(dir_.Path("stat").c_str());
      if (after != nullptr) dir_.WriteFile("stat", after);
    };
    platform::SystemHostMetrics host(options);
    platform::Platform p{&log,    &platform::RealCommandRunner(), &host, nullptr,
                         nullptr, &platform::RealWatchedWork()};
    return cpuUsage(cfg, p);
  }

  // Must stay declared ahead of proc_, whose initializer takes this directory's path: members are
  // built in the order of their declaration.
  testing::TempDir dir_;
  testing::ScopedEnv proc_;
  testing::CaptureLogger log_;
  std::vector<std::chrono::nanoseconds> paused_;
};

TEST_F(CpuTest, FiveSecondWindowOverTheFirstLine) {
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  // The total goes from 1200 to 3200 and the busy part from 200 to 700, so 500 of 2000 is 25
  // percent. The cpu0 lines would give a different share.
  CpuUsage u = Read(cfg, "cpu  100 0 100 1000 0 0 0 0 0 0\ncpu0 1 1 1 1 1 1 1\n",
                    "cpu  600 0 100 2500 0 0 0 0 0 0\ncpu0 2 2 2 2 2 2 2\n", log_);
  EXPECT_EQ(u.Percentage, 25);
  EXPECT_EQ(paused_, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5)});
  EXPECT_EQ(log_.lines(), Lines{"Running CPU check..."});
}

TEST_F(CpuTest, Edges) {
  // Where the total stands still at 1200 while busy time grows from 200 to 300, the answer is 100,
  // with no division by zero. In the steal case 500 of 2000 new ticks are busy, which gives 25;
  // iowait counted as busy would give 50.
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    double want;
    Lines log;
  } cases[] = {
      {"busy not advancing", "cpu 100 0 100 1000 0 0 0", "cpu 100 0 100 1500 0 0 0", 0, {}},
      {"total not advancing", "cpu 100 0 100 1000 0 0 0", "cpu 200 0 100 900 0 0 0", 100, {}},
      {"steal busy, iowait idle", "cpu 0 0 0 0 0 0 0 0", "cpu 0 0 0 1000 500 0 0 500", 25, {}},
      {"line gone in the second sample",
       "cpu 1 1 1 1 1 1 1",
       "intr 1 2 3 4 5 6 7 8",
       0,
       {"Error getting CPU usage: received two CPU counts: 1 != 0"}},
      {"no stat file at all", nullptr, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    testing::CaptureLogger log;
    // Clears what the case before left behind; without this the last case would still find a file.
    std::remove(dir_.Path("stat").c_str());
    EXPECT_EQ(Read(Config(), c.before, c.after, log).Percentage, c.want) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
  }
}

TEST_F(CpuTest, SkippedWithoutSamplingOrWaiting) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipCpu, true);
  cfg.SetDefaultFlag(kDebug, true);
  // Sampled, these texts would give 25 percent (500 of 2000), so 0 can come only from the skip.
  EXPECT_EQ(Read(cfg, "cpu 0 0 0 0 0 0 0", "cpu 500 0 0 1500 0 0 0", log_).Percentage, 0);
  EXPECT_TRUE(paused_.empty());
  EXPECT_TRUE(log_.lines().empty());
}

// The public collector: one record, then one signal. Skipped, so that no
// five-second window is waited out.
TEST(CpuUsage, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipCpu, true);
  EXPECT_EQ(testing::OneRecord(GetCpuUsage, cfg).Percentage, 0);
}

}  // namespace
}  // namespace quorvane
