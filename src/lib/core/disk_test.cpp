/*
 * Checks the disk usage figures, first as pure arithmetic on made-up counts and then through the
 * collector on real paths. The record is mostly compared in its text form, which covers all four
 * fields and the number formatting at once. Live readings are held to relations that stay true
 * while the disk is in use, such as Used + Free = Total.
 */
#include "lib/core/disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/one_record.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

TEST(DiskUsageFrom, Computations) {
  // The counts in each case are block size, blocks and available blocks. With {4096, 1000, 950},
  // 50 blocks count as used, which is 204800 bytes or 5 percent. In the wrapping case 4 * 2^63 is
  // 2^65, which is 0 in 64 bits, so the percentage takes the path for an empty total.
  constexpr uint64_t k2p63 = uint64_t{1} << 63;
  struct Case {
    const char* name;
    platform::FsStats stats;
    const char* want;
  } cases[] = {
      {"example", {4096, 1000, 250}, "{4096000 1024000 3072000 75}"},
      {"empty but reserved blocks count as used", {4096, 1000, 950}, "{4096000 3891200 204800 5}"},
      {"nothing used", {4096, 1000, 1000}, "{4096000 4096000 0 0}"},
      {"divided first", {1, 3, 2}, "{3 2 1 33.33333333333333}"},
      // 5 * 100 / 1e8 would print 5e-06.
      {"small share in exponent form",
       {1, 100000000, 99999995},
       "{100000000 99999995 5 4.9999999999999996e-06}"},
      {"no blocks", {4096, 0, 0}, "{0 0 0 0}"},
      {"counts above 2^63",
       {1, k2p63 + 4096, 4096},
       "{9223372036854779904 4096 9223372036854775808 99.99999999999996}"},
      {"wrapping", {4, k2p63, 0}, "{0 0 0 0}"},
  };
  for (const Case& c : cases) {
    DiskUsage u = diskUsageFrom(c.stats);
    EXPECT_EQ(diskUsageText(u), c.want) << c.name;
    // Holds even where the products wrap, because both sides wrap by the same modulus.
    EXPECT_EQ(u.Used + u.Free, u.Total) << c.name;
  }
}

TEST(DiskInfo, RootFileSystemWithDebugLines) {
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  testing::CaptureLogger log;
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  DiskUsage u = diskInfo(cfg, p);
  auto root = platform::Statfs("/");
  ASSERT_TRUE(root.err.ok());
  // Only the total is compared with this second reading; free space may change between the two
  // calls.
  EXPECT_EQ(u.Total, root.value.blocks * root.value.block_size);
  EXPECT_EQ(u.Used + u.Free, u.Total);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "Running disk check...");
  EXPECT_EQ(log.lines()[1], "Disk usage: " + diskUsageText(u));
}

TEST(DiskInfo, FailedCallIsLoggedAndGivesZeros) {
  testing::TempDir dir;
  testing::CaptureLogger log;
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  DiskUsage u = diskInfoAt(cfg, p, dir.Path("missing"));
  EXPECT_EQ(u.Total, 0u);
  EXPECT_EQ(u.UsedPercentage, 0);
  // The error does not end the run: the usage line still follows, showing the zero record.
  EXPECT_EQ(log.lines(), (Lines{"Running disk check...",
                                "Error getting disk usage: statfs " + dir.Path("missing") +
                                    ": no such file or directory",
                                "Disk usage: {0 0 0 0}"}));
}

TEST(DiskInfo, SkippedQuietly) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipSpace, true);
  cfg.SetDefaultFlag(kDebug, true);
  testing::CaptureLogger log;
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  DiskUsage u = diskInfoAt(cfg, p, "/nonexistent");  // would log if queried
  EXPECT_EQ(u.Total, 0u);
  EXPECT_TRUE(log.lines().empty());
}

// The public collector, on this machine's root file system: one record,
// then one signal.
TEST(DiskInfo, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  DiskUsage disk = testing::OneRecord(GetDiskInfo, Config());
  EXPECT_EQ(disk.Used + disk.Free, disk.Total);
}

}  // namespace
}  // namespace quorvane
