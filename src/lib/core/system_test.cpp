/*
 * Checks systemInfo against a fixture /etc and a scripted apt-cache, while bash, grep, awk and tr
 * are the real ones. The fixture class holds the directory, the changed environment, a recording
 * command runner and the log; Read puts them together for one call. Tests then look at the record,
 * at the commands that ran and at the logged lines.
 */
#include "lib/core/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/fake_command_runner.h"
#include "testing/one_record.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// Asks the real uname and cuts its output at the line feed; the result is compared with the kernel
// text of the record.
std::string KernelRelease() {
  auto r = platform::RealCommandRunner().Run({.program = "uname", .args = {"-r"}});
  return r.value.substr(0, r.value.find('\n'));
}

// A fixture /etc of an Ubuntu server, the real /proc, and a bin directory
// for a fake apt-cache in front of the real tools.
class SystemTest : public ::testing::Test {
 protected:
  // etc_ is built from a path in dir_, so dir_ must stay declared before it: members are
  // initialised in the order of their declaration.
  SystemTest() : etc_("HOST_ETC", dir_.Path("etc")) {
    dir_.WriteFile("etc/debian_version", "bookworm/sid\n");
    dir_.WriteFile("etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=24.04\n");
    dir_.MakeDir("bin");
  }

  // Replaces the script of an earlier call, so a test can go through several answers. Without the
  // execute bit the shell could not run it.
  void FakeAptCache(const std::string& body) {
    dir_.WriteFile("bin/apt-cache", "#!/bin/sh\n" + body);
    ::chmod(dir_.Path("bin/apt-cache").c_str(), 0755);
  }

  // PATH is changed for the length of this call. Both program paths in the distribution options
  // name a file the fixture never creates, so the machine's own tools cannot supply the answer in
  // place of the fixture /etc.
  System Read(const Config& cfg, const std::string& path) {
    testing::ScopedEnv env("PATH", path);
    platform::HostMetricsOptions options;
    options.distribution.runner = &runner_;
    options.distribution.lsb_release_program = dir_.Path("none");
    options.distribution.raspi_config = dir_.Path("none");
    platform::SystemHostMetrics host(options);
    platform::Platform p{&log_, &runner_, &host, nullptr, nullptr, &platform::RealWatchedWork()};
    return systemInfo(cfg, p);
  }

  // The fixture's bin comes first, so its apt-cache wins over an installed one.
  std::string FakePath() const { return dir_.Path("bin") + ":/usr/bin:/bin"; }

  testing::TempDir dir_;
  testing::ScopedEnv etc_;
  testing::FakeCommandRunner runner_;  // runs for real, recording
  testing::CaptureLogger log_;
};

// The fake answers just to "policy quorvane". Of its output grep keeps "  Installed: 2.3.1", awk
// takes the second field and tr drops the line feed, which leaves "2.3.1".
TEST_F(SystemTest, UbuntuWithInstalledVersion) {
  FakeAptCache(
      "[ \"$1 $2\" = 'policy quorvane' ] || exit 1\n"
      "printf 'quorvane:\\n  Installed: 2.3.1\\n  Candidate: 2.3.1\\n  Version table:\\n'\n");
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  System s = Read(cfg, FakePath());
  EXPECT_EQ(s.Os, "ubuntu");
  EXPECT_EQ(s.Kernel, KernelRelease());
  EXPECT_EQ(s.AgentVersion, "2.3.1");  // no line feed
  EXPECT_EQ(log_.lines(), Lines{"Running system check..."});
  // The host information was given the same runner, so a count of one also shows that it ran no
  // command.
  ASSERT_EQ(runner_.ran.size(), 1u);
  EXPECT_EQ(runner_.ran[0].program, "bash");
  EXPECT_EQ(
      runner_.ran[0].args,
      (std::vector<std::string>{
          "-c", "apt-cache policy quorvane | grep Installed | awk '{print $2}' | tr -d '\x0a'"}));
}

// "(none)" is passed on as the version text, as apt prints it. In the other cases no line with
// "Installed" reaches awk, so the version is empty. None of the four counts as a failure, hence
// the empty log at the end.
TEST_F(SystemTest, VersionCases) {
  struct Case {
    const char* name;
    const char* apt_cache;
    const char* want;
  } cases[] = {
      {"not installed", "printf 'quorvane:\\n  Installed: (none)\\n  Candidate: 2.3.1\\n'\n",
       "(none)"},
      {"unknown package", "echo 'N: Unable to locate package quorvane' >&2\n", ""},
      {"translated labels", "printf 'quorvane:\\n  Installiert: 2.3.1\\n'\n", ""},
      // Only the last stage's status counts.
      {"apt-cache failing", "echo 'E: broken cache' >&2; exit 100\n", ""},
  };
  for (const Case& c : cases) {
    FakeAptCache(c.apt_cache);
    EXPECT_EQ(Read(Config(), FakePath()).AgentVersion, c.want) << c.name;
  }
  EXPECT_TRUE(log_.lines().empty());
}

// PATH names just the fixture's empty bin, so bash itself cannot be found. The operating system
// and kernel do not depend on it and are still filled in.
TEST_F(SystemTest, NoBash) {
  System s = Read(Config(), dir_.Path("bin"));
  EXPECT_EQ(s.Os, "ubuntu");
  EXPECT_EQ(s.Kernel, KernelRelease());
  EXPECT_EQ(s.AgentVersion, "");
  EXPECT_EQ(log_.lines(), Lines{"Could not get Agent version: exec: \"bash\": executable file "
                                "not found in $PATH"});
}

// The fixture /etc is intact, yet Os is empty too: one unreadable file under HOST_PROC voids the
// whole host information. The version comes from its own source and survives.
TEST_F(SystemTest, FailedHostInformationStillLooksUpTheVersion) {
  testing::ScopedEnv proc("HOST_PROC", dir_.Path("no-proc"));
  FakeAptCache("printf '  Installed: 1.0\\n'\n");
  System s = Read(Config(), FakePath());
  EXPECT_EQ(s.Os, "");
  EXPECT_EQ(s.Kernel, "");
  EXPECT_EQ(s.AgentVersion, "1.0");
  EXPECT_EQ(log_.lines(), Lines{"Error getting system info: open " + dir_.Path("no-proc") +
                                "/uptime: no such file or directory"});
}

// An empty record alone could also come from failures; the empty list of runs and the empty log
// rule that out.
TEST_F(SystemTest, SkippedWithoutRunningAnything) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipSystem, true);
  cfg.SetDefaultFlag(kDebug, true);
  System s = Read(cfg, FakePath());
  EXPECT_EQ(s.Os + s.Kernel + s.AgentVersion, "");
  EXPECT_TRUE(runner_.ran.empty());
  EXPECT_TRUE(log_.lines().empty());
}

// The public collector: one record, then one signal. Skipped, so that
// nothing of the machine is run.
TEST(SystemInfo, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipSystem, true);
  EXPECT_EQ(testing::OneRecord(GetSystemInfo, cfg).Os, "");
}

}  // namespace
}  // namespace quorvane
