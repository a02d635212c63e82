/*
 * Compares serverUptime on the real host with two direct sysinfo calls made around it, then swaps
 * in a host whose reading fails. A capturing logger makes the debug, error and skip paths visible.
 * The last test goes through the public collector instead of a hand-built platform.
 */
#include "lib/core/uptime.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/one_record.h"
#include "testing/scoped_env.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// sysinfo does not fail on a working machine, so its failure is staged.
class FailingUptime : public platform::SystemHostMetrics {
 public:
  platform::Result<uint64_t> Uptime() override {
    return platform::Error("sysinfo: operation not permitted");
  }
};

TEST(ServerUptime, FromTheKernelNotFromHostProc) {
  // HOST_PROC names a path that does not exist, so a reading that depended on it could not give
  // the kernel's figure.
  testing::ScopedEnv proc("HOST_PROC", "/nonexistent");
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  testing::CaptureLogger log;
  platform::SystemHostMetrics host;
  platform::Platform p{&log, nullptr, &host, nullptr, nullptr, &platform::RealWatchedWork()};
  struct sysinfo before {};
  struct sysinfo after {};
  ASSERT_EQ(::sysinfo(&before), 0);
  Uptime u = serverUptime(cfg, p);
  ASSERT_EQ(::sysinfo(&after), 0);
  // Uptime only grows, so the reading must lie between the two samples; an exact match would break
  // whenever a second ticks over.
  EXPECT_GE(u.Time, static_cast<uint64_t>(before.uptime));
  EXPECT_LE(u.Time, static_cast<uint64_t>(after.uptime));
  EXPECT_EQ(log.lines(), Lines{"Running uptime check..."});
}

TEST(ServerUptime, FailureAndSkip) {
  testing::CaptureLogger log;
  FailingUptime host;
  platform::Platform p{&log, nullptr, &host, nullptr, nullptr, &platform::RealWatchedWork()};
  EXPECT_EQ(serverUptime(Config(), p).Time, 0u);
  EXPECT_EQ(log.lines(), Lines{"Error getting uptime: sysinfo: operation not permitted"});

  Config skip;
  skip.SetDefaultFlag(kSkipUptime, true);
  skip.SetDefaultFlag(kDebug, true);
  EXPECT_EQ(serverUptime(skip, p).Time, 0u);
  // The one line is left from the failed call above. Debug is on, so a skip placed after the debug
  // line would make it two.
  EXPECT_EQ(log.lines().size(), 1u);  // nothing more
}

// The public collector, on this machine's uptime: one record, then one
// signal.
TEST(ServerUptime, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  EXPECT_GT(testing::OneRecord(GetServerUptime, Config()).Time, 0u);
}

}  // namespace
}  // namespace quorvane
