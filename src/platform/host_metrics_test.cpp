/*
 * Runs the provider against fixture files in a temporary directory, then against the real kernel,
 * and checks Statfs as well. The fixture points HOST_PROC and HOST_ETC at that directory, and its
 * provider swaps the pause for a callback, which lets a test change the stat file between the two
 * processor samples without waiting. Values that do not come from those files, such as the uname
 * fields, are compared with the output of system programs.
 */
#include "platform/host_metrics.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/read_file.h"
#include "platform/statfs.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// The result keeps the program's final newline, which is why callers append "\n" to the value they
// compare. EXPECT is used because ASSERT needs a function returning void.
std::string Output(const std::string& program, std::vector<std::string> args) {
  auto r = RealCommandRunner().Run({.program = program, .args = std::move(args)});
  EXPECT_TRUE(r.err.ok()) << program;
  return r.value;
}

// The two environment overrides take their values from dir_, so dir_ must stay declared before
// them: members are built in declaration order and destroyed in reverse.
class HostMetricsTest : public ::testing::Test {
 protected:
  HostMetricsTest() : proc_("HOST_PROC", dir_.Path("proc")), etc_("HOST_ETC", dir_.Path("etc")) {
    dir_.MakeDir("proc");
    dir_.MakeDir("etc");
  }

  // A provider whose pause runs between_samples instead of waiting.
  SystemHostMetrics Provider(std::function<void()> between_samples = [] {}) {
    HostMetricsOptions options;
    // The callback holds a pointer to the fixture, so a provider must not be used after its test
    // ends.
    options.pause = [this, between_samples](std::chrono::nanoseconds d) {
      paused_for_.push_back(d);
      between_samples();
    };
    // Neither path is ever created, so the distribution tools of the machine running the tests
    // cannot influence the platform name.
    options.distribution.lsb_release_program = dir_.Path("no-lsb_release");
    options.distribution.raspi_config = dir_.Path("no-raspi-config");
    return SystemHostMetrics(options);
  }

  TempDir dir_;
  ScopedEnv proc_;
  ScopedEnv etc_;
  std::vector<std::chrono::nanoseconds> paused_for_;
};

TEST_F(HostMetricsTest, CpuSamplesTheStatFileBeforeAndAfterThePause) {
  dir_.WriteFile("proc/stat", "cpu  0 0 0 0 0 0 0 0 0 0\ncpu0 9 9 9 9 9 9 9\nbtime 1\n");
  // From all zeros to 500 busy and 1500 idle is 500 of 2000 ticks, or 25 percent. The cpu0 lines
  // hold unrelated figures to show that only the combined line counts.
  auto host = Provider([this] {
    dir_.WriteFile("proc/stat", "cpu  500 0 0 1500 0 0 0 0 0 0\ncpu0 1 1 1 1 1 1 1\n");
  });
  auto r = host.CpuPercent(5s);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, std::vector<double>{25});
  // One pause, with the caller's interval passed on unchanged.
  EXPECT_EQ(paused_for_, std::vector<std::chrono::nanoseconds>{5000000000ns});
}

TEST_F(HostMetricsTest, CpuLineInOnlyOneSample) {
  dir_.WriteFile("proc/stat", "cpu  1 1 1 1 1 1 1\n");
  // The file stays readable but loses its processor line, which must count the same as having no
  // sample.
  auto vanishing = Provider([this] { dir_.WriteFile("proc/stat", "intr 1 2 3 4 5 6 7 8\n"); });
  auto r = vanishing.CpuPercent(5s);
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.message(), "received two CPU counts: 1 != 0");

  ::remove(dir_.Path("proc/stat").c_str());
  // The reverse case: the file is missing at first and appears during the pause, so the counts in
  // the message swap.
  auto appearing = Provider([this] { dir_.WriteFile("proc/stat", "cpu  1 1 1 1 1 1 1\n"); });
  auto back = appearing.CpuPercent(5s);
  ASSERT_FALSE(back.err.ok());
  EXPECT_EQ(back.err.message(), "received two CPU counts: 0 != 1");

  // Neither sample: nothing to report, and no error.
  ::remove(dir_.Path("proc/stat").c_str());
  auto none = Provider().CpuPercent(5s);
  EXPECT_TRUE(none.err.ok());
  EXPECT_TRUE(none.value.empty());
}

TEST_F(HostMetricsTest, MemoryFromHostProc) {
  dir_.WriteFile("proc/meminfo", "MemTotal: 16384 kB\nMemFree: 8192 kB\n");
  auto m = Provider().VirtualMemory();
  ASSERT_TRUE(m.err.ok());
  // 16384 kB times 1024 is 16777216 bytes; half of it is free and the table lists no caches, so 50
  // percent is used.
  EXPECT_EQ(m.value.total, 16777216u);
  EXPECT_EQ(m.value.used_percent, 50);

  ::remove(dir_.Path("proc/meminfo").c_str());
  auto missing = Provider().VirtualMemory();
  ASSERT_TRUE(missing.err.ok());  // unreadable reads as empty
  EXPECT_EQ(missing.value.total, 0u);
  EXPECT_EQ(missing.value.used_percent, 0);
}

TEST_F(HostMetricsTest, InfoFromFixtureDirectories) {
  dir_.WriteFile("proc/stat", "cpu  1 2 3 4 5 6 7\nintr 5\nbtime 1700000000\nprocesses 9\n");
  // Only "1", "42" and "4711" consist of digits throughout, which gives the 3 processes expected
  // below.
  for (const char* entry : {"1", "42", "4711", "self", "12a", "sys"}) {
    dir_.MakeDir(std::string("proc/") + entry);
  }
  // The quotes belong to the file's syntax and must not show up in the platform name.
  dir_.WriteFile("etc/os-release", "ID=\"rocky\"\n");
  auto info = Provider().Info();
  ASSERT_TRUE(info.err.ok()) << info.err.message();
  EXPECT_EQ(info.value.boot_time, 1700000000u);
  EXPECT_EQ(info.value.procs, 3u);
  EXPECT_EQ(info.value.platform, "rocky");
  // The uname fields come from the running kernel even under fixture directories, so the expected
  // text has to come from the machine too.
  EXPECT_EQ(info.value.kernel_version + "\n", Output("uname", {"-r"}));
  EXPECT_EQ(info.value.kernel_arch + "\n", Output("uname", {"-m"}));
  EXPECT_EQ(info.value.hostname + "\n", Output("uname", {"-n"}));
  EXPECT_EQ(info.value.os, "linux");
}

// A row with stat text tests the btime line; a row without it forces the fallback to the uptime
// file. The other file is left out, so each message can have only one source.
TEST_F(HostMetricsTest, InfoFailsAsAWhole) {
  struct Case {
    const char* stat;    // nullptr: no stat file
    const char* uptime;  // nullptr: no uptime file
    const char* want;
  } cases[] = {
      {"cpu  1 2 3 4 5 6 7\nprocesses 9\n", nullptr, "could not find btime"},
      {"btime\n", nullptr, "wrong btime format"},
      {"btime 17x\n", nullptr, "wrong btime format"},
      {nullptr, "up 1.0\n", "wrong uptime format"},
      {nullptr, "", "wrong uptime format"},
  };
  for (const Case& c : cases) {
    ::remove(dir_.Path("proc/stat").c_str());
    ::remove(dir_.Path("proc/uptime").c_str());
    // Both files were removed just before, so a row never sees what an earlier one wrote.
    if (c.stat != nullptr) dir_.WriteFile("proc/stat", c.stat);
    if (c.uptime != nullptr) dir_.WriteFile("proc/uptime", c.uptime);
    dir_.WriteFile("etc/os-release", "ID=rocky\n");
    auto info = Provider().Info();
    ASSERT_FALSE(info.err.ok()) << c.want;
    EXPECT_EQ(info.err.message(), c.want);
    EXPECT_EQ(info.value.platform, "");  // nothing comes with the error
  }

  // This replaces the fixture's setting. With the whole directory absent both reads fail, and the
  // error that surfaces is that of the uptime file, the last one tried.
  ScopedEnv missing("HOST_PROC", dir_.Path("missing"));
  auto info = Provider().Info();
  ASSERT_FALSE(info.err.ok());
  EXPECT_EQ(info.err.message(),
            "open " + dir_.Path("missing") + "/uptime: no such file or directory");
}

TEST_F(HostMetricsTest, BootTimeFromUptimeWhereStatCannotBeRead) {
  dir_.WriteFile("proc/uptime", "100.75 300.10\n");
  // The clock may tick during the call, so it is read on both sides and the boot time must lie
  // between the two readings, less the 100 whole seconds of 100.75.
  uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  auto info = Provider().Info();
  uint64_t after = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_TRUE(info.err.ok()) << info.err.message();
  EXPECT_GE(info.value.boot_time, before - 100);
  EXPECT_LE(info.value.boot_time, after - 100);
}

TEST(HostMetricsOnThisMachine, MatchesTheKernel) {
  ScopedEnv proc("HOST_PROC", std::nullopt);
  ScopedEnv etc("HOST_ETC", "");  // empty counts as unset
  HostMetricsOptions quick;
  // The requested five seconds are ignored, but a short real sleep remains so that the kernel's
  // counters have time to move.
  quick.pause = [](std::chrono::nanoseconds) { std::this_thread::sleep_for(20ms); };
  SystemHostMetrics host(quick);

  auto cpu = host.CpuPercent(5s);
  ASSERT_TRUE(cpu.err.ok()) << cpu.err.message();
  ASSERT_EQ(cpu.value.size(), 1u);
  EXPECT_GE(cpu.value[0], 0);
  EXPECT_LE(cpu.value[0], 100);

  auto mem = host.VirtualMemory();
  ASSERT_TRUE(mem.err.ok());
  EXPECT_GT(mem.value.total, 0u);

  // Whole seconds, between two readings of the kernel's uptime file.
  auto seconds = [] {
    auto text = ReadFile("/proc/uptime");
    // stod stops at the space after the first figure, and the cast drops the fraction.
    return static_cast<uint64_t>(std::stod(text.value));
  };
  uint64_t low = seconds();
  auto up = host.Uptime();
  uint64_t high = seconds();
  ASSERT_TRUE(up.err.ok());
  // The call and the file may round to whole seconds differently, so one second of slack is
  // allowed on each side.
  EXPECT_GE(up.value + 1, low);
  EXPECT_LE(up.value, high + 1);

  auto info = host.Info();
  ASSERT_TRUE(info.err.ok()) << info.err.message();
  EXPECT_EQ(info.value.kernel_version + "\n", Output("uname", {"-r"}));
  // The test process itself is running, so the count cannot be zero.
  EXPECT_GT(info.value.procs, 0u);
}

TEST(Statfs, MatchesTheStatProgram) {
  TempDir dir;
  auto fs = Statfs(dir.path());
  ASSERT_TRUE(fs.err.ok());
  // Free blocks change while the machine runs, so only size and block count.
  EXPECT_EQ(std::to_string(fs.value.block_size) + " " + std::to_string(fs.value.blocks) + "\n",
            Output("stat", {"-f", "-c", "%S %b", dir.path()}));
  // Available blocks may change at any moment, so they are only held to their upper bound.
  EXPECT_LE(fs.value.blocks_avail, fs.value.blocks);

  auto missing = Statfs(dir.Path("missing"));
  ASSERT_FALSE(missing.err.ok());
  EXPECT_EQ(missing.err.message(), "statfs " + dir.Path("missing") + ": no such file or directory");
  // A failed call must leave the figures at zero.
  EXPECT_EQ(missing.value.blocks, 0u);
}

}  // namespace
}  // namespace quorvane::platform
