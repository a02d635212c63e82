/*
 * Drives backupsInfo along two routes: a fake runner that hands back fixed output and error text,
 * and the real runner with a shell script standing in for du. Each case checks the total together
 * with the exact log lines, since a total of 0 alone cannot tell a failed reading from an empty
 * cache. The last test goes through the public collector, which takes no platform to replace and
 * so can be reached only through PATH.
 */
#include "lib/core/backups_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/fake_command_runner.h"
#include "testing/fake_program.h"
#include "testing/one_record.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;
using testing::CaptureLogger;
using testing::FakeCommandRunner;

// For the tests that expect an empty log: a debug line added to this reading would make them fail.
Config DebugConfig() {
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);  // changes nothing here
  return cfg;
}

TEST(BackupsInfo, RunsDuOnTheCacheWithBothStreams) {
  CaptureLogger log;
  FakeCommandRunner runner("524288\t/root/.cache/kopia/\n");
  platform::Platform p{&log, &runner, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  EXPECT_EQ(backupsInfo(DebugConfig(), p).Total, 524288u);
  ASSERT_EQ(runner.ran.size(), 1u);
  EXPECT_EQ(runner.ran[0].program, "du");
  EXPECT_EQ(runner.ran[0].args, (Lines{"-s", "/root/.cache/kopia/"}));
  EXPECT_EQ(runner.ran[0].capture, platform::Capture::kOutputAndError);
  // The command carries no time limit of its own; the watch given to RunProgram is what covers a
  // hang.
  EXPECT_FALSE(runner.ran[0].time_limit.has_value());
  EXPECT_TRUE(log.lines().empty());
}

TEST(BackupsInfo, EveryFailureGivesZeroAndItsOwnLine) {
  // An empty error stands for a run that succeeded. The first field alone decides then: "du:
  // warning" ahead of a good total of 4 is refused at "du:". 18446744073709551616 is 2^64, one
  // more than uint64_t holds, so it is refused too and not wrapped to 0 in silence.
  struct Case {
    std::string output;
    std::string error;  // the runner's
    uint64_t want;
    // The whole log, in order. Unparsed output is logged as it came, so " \n\t" follows the prefix
    // with its white space kept.
    Lines log;
  } cases[] = {
      {"8\n", "", 8, {}},
      {"  12 trailing words\n", "", 12, {}},
      {"du: cannot access '/root/.cache/kopia/': No such file or directory\n",
       "exit status 1",
       0,
       {"Error running du command on /root/.cache/kopia/: exit status 1"}},
      {"",
       "signal: killed",
       0,
       {"Error running du command on /root/.cache/kopia/: signal: killed"}},
      {"", "", 0, {"Unexpected du output for /root/.cache/kopia/: "}},
      {" \n\t", "", 0, {"Unexpected du output for /root/.cache/kopia/:  \n\t"}},
      {"du: warning: something\n4\t/root/.cache/kopia/\n",
       "",
       0,
       {"Error parsing du output for /root/.cache/kopia/: parsing \"du:\": invalid syntax"}},
      {"18446744073709551616\t/root/.cache/kopia/\n",
       "",
       0,
       {"Error parsing du output for /root/.cache/kopia/: parsing \"18446744073709551616\": "
        "value out of range"}},
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    FakeCommandRunner runner(c.output, c.error);
    platform::Platform p{&log, &runner, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
    EXPECT_EQ(backupsInfo(Config{}, p).Total, c.want) << c.output;
    EXPECT_EQ(log.lines(), c.log) << c.output;
  }
}

// The runner would answer 8, so a total of 0 with no recorded command shows that the skip is
// decided before anything is run.
TEST(BackupsInfo, SkippedRunsNothing) {
  CaptureLogger log;
  FakeCommandRunner runner("8\n");
  platform::Platform p{&log, &runner, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  Config cfg = DebugConfig();
  cfg.SetDefaultFlag(kSkipBackupsCacheSize, true);
  EXPECT_EQ(backupsInfo(cfg, p).Total, 0u);
  EXPECT_TRUE(runner.ran.empty());
  EXPECT_TRUE(log.lines().empty());
}

// Through the real command runner, with a fake du first on PATH.
TEST(BackupsInfoWithFakeDu, OutputAndExitStatusAsDuGivesThem) {
  // The first script exits with 9 unless its arguments are exactly right, so a changed command
  // line shows up as a failure. A failed run keeps its total only with exit status 1 and a line
  // holding a tab and the cache path: "12\t/root/.cache/kopia/" gives 12, while a bare 12 with
  // status 2 gives 0. The error line is logged in both cases.
  struct Case {
    std::string script;
    uint64_t want;
    Lines log;
  } cases[] = {
      {"[ \"$1 $2\" = \"-s /root/.cache/kopia/\" ] || exit 9\nprintf '1234\\t%s\\n' \"$2\"",
       1234,
       {}},
      {"exit 0", 0, {"Unexpected du output for /root/.cache/kopia/: "}},
      {"echo 'du: fts_read failed' >&2; echo '12\t/root/.cache/kopia/'",
       0,
       {"Error parsing du output for /root/.cache/kopia/: parsing \"du:\": invalid syntax"}},
      {"echo 'garbage here'",
       0,
       {"Error parsing du output for /root/.cache/kopia/: parsing \"garbage\": invalid syntax"}},
      {"echo 12; exit 2", 0, {"Error running du command on /root/.cache/kopia/: exit status 2"}},
      {"exit 1", 0, {"Error running du command on /root/.cache/kopia/: exit status 1"}},
      // One directory it could not read: its total of the rest counts.
      {"echo \"du: cannot read directory '$2/x': Permission denied\"; printf '12\\t%s\\n' \"$2\"; "
       "exit 1",
       12,
       {"Error running du command on /root/.cache/kopia/: exit status 1"}},
      {"echo 'du: cannot read directory'; exit 1",
       0,
       {"Error running du command on /root/.cache/kopia/: exit status 1"}},
  };
  for (const Case& c : cases) {
    // Made anew in each pass, so that every script replaces the one before it.
    testing::FakeProgramOnPath du("du", c.script);
    CaptureLogger log;
    platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                         nullptr, &platform::RealWatchedWork()};
    EXPECT_EQ(backupsInfo(Config{}, p).Total, c.want) << c.script;
    EXPECT_EQ(log.lines(), c.log) << c.script;
  }
}

// The public collector, through the real command runner and a fake du
// first on PATH: one record, then one signal.
TEST(BackupsInfoWithFakeDu, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  // The script prints its second argument back, so the output has the shape of du's own line, and
  // 4321 is read from its first field.
  testing::FakeProgramOnPath du("du", "printf '4321\\t%s\\n' \"$2\"");
  EXPECT_EQ(testing::OneRecord(GetBackupsInfo, Config{}).Total, 4321u);
}

}  // namespace
}  // namespace quorvane
