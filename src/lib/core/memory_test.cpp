/*
 * Feeds memoryInfo a made-up meminfo file through HOST_PROC and checks the figures together with
 * the logged lines. Read builds the fixture and a platform with the real host metrics, then
 * returns both results as one Reading. The last test uses the machine's own table and can
 * therefore ask just for a total above zero.
 */
#include "lib/core/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/one_record.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

struct Reading {
  MemoryUsage usage;
  Lines log;
};

// The real provider over a fixture HOST_PROC holding meminfo (or not).
Reading Read(const Config& cfg, const char* meminfo) {
  testing::TempDir dir;
  testing::ScopedEnv proc("HOST_PROC", dir.path());
  // A null meminfo leaves the directory without the file, which is not the same as an empty table.
  if (meminfo != nullptr) dir.WriteFile("meminfo", meminfo);
  testing::CaptureLogger log;
  platform::SystemHostMetrics host;
  platform::Platform p{&log,    &platform::RealCommandRunner(), &host, nullptr,
                       nullptr, &platform::RealWatchedWork()};
  MemoryUsage usage = memoryInfo(cfg, p);
  return {usage, log.lines()};
}

// Values in kB are multiplied by 1024. Used is 16384 - 4096 - 1024 - 2048 - 512 = 8704 kB, or
// 8912896 bytes, and 8704 / 16384 is 53.125 percent. MemAvailable plays no part in these figures.
TEST(MemoryInfo, FromTheMemoryTable) {
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  Reading r =
      Read(cfg,
           "MemTotal:       16384 kB\nMemFree:         4096 kB\nMemAvailable:   12000 kB\n"
           "Buffers:         1024 kB\nCached:          2048 kB\nSReclaimable:     512 kB\n");
  EXPECT_EQ(r.usage.Total, 16777216u);
  EXPECT_EQ(r.usage.Free, 4194304u);
  EXPECT_EQ(r.usage.Used, 8912896u);
  EXPECT_EQ(r.usage.UsedPercentage, 53.125);
  EXPECT_EQ(r.log, Lines{"Running memory check..."});
}

// One unreadable value voids the whole reading: Total is 0 although MemTotal was well formed. A
// missing table gives the same zeros but logs nothing.
TEST(MemoryInfo, FailuresAndEmptyTable) {
  struct Case {
    const char* name;
    const char* meminfo;
    Lines log;
  } cases[] = {
      {"used value not a whole number",
       "MemTotal: 1024 kB\nMemFree: lots kB\n",
       {"Error getting memory usage: meminfo MemFree: \"lots\" is not a whole number"}},
      {"no memory table", nullptr, {}},
  };
  for (const Case& c : cases) {
    Reading r = Read(Config(), c.meminfo);
    EXPECT_EQ(r.usage.Total, 0u) << c.name;
    EXPECT_EQ(r.usage.Free, 0u) << c.name;
    EXPECT_EQ(r.usage.Used, 0u) << c.name;
    EXPECT_EQ(r.usage.UsedPercentage, 0) << c.name;  // never NaN
    EXPECT_EQ(r.log, c.log) << c.name;
  }
}

// The table is valid and debug is on, so the zero total and the missing debug line both come from
// the skip flag.
TEST(MemoryInfo, SkippedQuietly) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipMemory, true);
  cfg.SetDefaultFlag(kDebug, true);
  Reading r = Read(cfg, "MemTotal: 1024 kB\n");
  EXPECT_EQ(r.usage.Total, 0u);
  EXPECT_TRUE(r.log.empty());
}

// The public collector, on this machine's memory table: one record, then
// one signal.
TEST(MemoryInfo, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  EXPECT_GT(testing::OneRecord(GetMemoryInfo, Config()).Total, 0u);
}

}  // namespace
}  // namespace quorvane
