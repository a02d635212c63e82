#include "platform/watched/watched_work.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "platform/watched/command_runner.h"
#include "platform/watched/forked.h"
#include "platform/watched/progress.h"
#include "testing/capture_logger.h"
#include "testing/stall_fs.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using std::chrono::milliseconds;
using testing::CaptureLogger;
using testing::StallFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits (five seconds at most) until no child given up on still lives.
bool EndsWithin5s(WatchedWork& work) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool waiting = false;
    for (const Stall& s : work.Waiting()) waiting |= s.pid != 0;
    if (!waiting) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// A du held by a file system that does not answer is given up on after the
// limit, is not waited for when the kill does not end it, keeps its
// reading out while it lives, and is reaped once the file system answers;
// then the place is probed and read again.
TEST(WatchedWork, AHeldProgramIsGivenUpOnLeftToEndAndItsPlaceReadAgain) {
  TempDir tmp;
  tmp.MakeDir("m");
  const std::string mount = tmp.Path("m");
  StallFs fs(mount, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  WatchedWork work(milliseconds(2000), milliseconds(0));
  const Watch watch{"held test", mount};

  const auto start = Clock::now();
  WatchedRun run = work.Run(RealCommandRunner(), {.program = "du", .args = {"-sb", mount}}, watch);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(run.gave_up);
  EXPECT_FALSE(run.below_root);
  const std::string line = run.run.err.message();
  EXPECT_TRUE(StartsWith(
      line, "Gave up on the held test in " + mount + " after 2 s without progress: du (pid "))
      << line;
  EXPECT_NE(line.find("; it has not ended when killed"), std::string::npos) << line;
  ASSERT_EQ(work.Waiting().size(), 1u);
  const pid_t du = work.Waiting()[0].pid;
  EXPECT_TRUE(Alive(du)) << "held in the kernel, the killed du lives on";

  for (int cycle = 0; cycle < 3; ++cycle) {  // left out at once, cycle after cycle
    const auto again = Clock::now();
    CaptureLogger log;
    EXPECT_TRUE(work.Check(watch, log).all);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(StartsWith(log.lines()[0], "Still waiting on the held test since "))
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("du (pid " + std::to_string(du) + ") has not ended"),
              std::string::npos)
        << log.lines()[0];
    EXPECT_LT(Clock::now() - again, milliseconds(500));
  }

  fs.Release();
  ASSERT_TRUE(EndsWithin5s(work));
  EXPECT_FALSE(Alive(du)) << "reaped, not a zombie";
  CaptureLogger log;
  const Avoid avoid = work.Check(watch, log);
  EXPECT_FALSE(avoid.all);
  EXPECT_TRUE(avoid.names.empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(log.lines()[0], "Reading the held test again: " + mount + " answers"))
      << log.lines()[0];
  EXPECT_TRUE(work.Waiting().empty());
  WatchedRun read = work.Run(RealCommandRunner(), {.program = "du", .args = {"-sb", mount}}, watch);
  EXPECT_TRUE(read.run.err.ok()) << read.run.err.message();
  EXPECT_EQ(read.run.value, "36576\t" + mount + "\n");
}

// A place given up on whose child did end (as a network mount's does on
// SIGKILL) is probed before it is read again: while it does not answer,
// the probe costs its short limit and the reading is left out. In the
// cycle that gave up on it (before probe_after), it is not even probed.
TEST(WatchedWork, APlaceThatStillHangsCostsAProbeNotAWait) {
  TempDir tmp;
  tmp.MakeDir("m");
  tmp.WriteFile("lock", "");
  const std::string mount = tmp.Path("m");
  StallFs fs(mount, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  UniqueFd held(::open(tmp.Path("lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  WatchedWork work(milliseconds(1000), milliseconds(1500));
  const Watch watch{"probed test", mount};
  // A walk held by a lock, which the kill ends: given up on, with nothing
  // left to wait for.
  WatchedRun run = work.RunApart(watch, {}, [&](const Apart&) {
    UniqueFd fd(::open(tmp.Path("lock").c_str(), O_RDONLY | O_CLOEXEC));
    ::flock(fd.get(), LOCK_EX);
    return std::string("granted");
  });
  ASSERT_TRUE(run.gave_up);
  EXPECT_NE(run.run.err.message().find("; it ended when killed"), std::string::npos);

  CaptureLogger young;
  const auto start = Clock::now();
  EXPECT_TRUE(work.Check(watch, young).all);
  EXPECT_LT(Clock::now() - start, milliseconds(500)) << "not probed yet";
  ASSERT_EQ(young.lines().size(), 1u);
  EXPECT_NE(young.lines()[0].find(mount + " was given up on at "), std::string::npos)
      << young.lines()[0];

  std::this_thread::sleep_for(milliseconds(1500));
  CaptureLogger log;
  EXPECT_TRUE(work.Check(watch, log).all);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(log.lines()[0], "Still waiting on the probed test since "))
      << log.lines()[0];
  EXPECT_NE(log.lines()[0].find(mount + " does not answer"), std::string::npos) << log.lines()[0];
  ASSERT_EQ(work.Waiting().size(), 1u);
  EXPECT_NE(work.Waiting()[0].pid, 0) << "the held probe is the one that waits now";
  fs.Release();
  ASSERT_TRUE(EndsWithin5s(work));
  CaptureLogger again;
  EXPECT_FALSE(work.Check(watch, again).all);
  EXPECT_TRUE(work.Waiting().empty());
}

// The place named is the one that hangs: a walk that reads a directory and
// is held asking about a mount inside it names that mount (the deepest
// place it reached), not the directory it holds open, and the mount
// table's line for it, so that `findmnt -T` shows it. What is given up on
// is the directory one level below the root on the way there: the root's
// other places are read as before, by every reading whose root holds it.
TEST(WatchedWork, AHangBelowTheRootCostsThePlaceThatHoldsIt) {
  TempDir tmp;
  tmp.MakeDir("root/a");
  tmp.MakeDir("root/b/deeper/inner");
  const std::string root = tmp.Path("root");
  const std::string inner = root + "/b/deeper/inner";
  StallFs fs(inner, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  WatchedWork work(milliseconds(1000), milliseconds(0));
  const Watch watch{"nested test", root + "/"};
  WatchedRun walked = work.RunApart(watch, {}, [&](const Apart&) {
    const int dir = ::open((root + "/b/deeper").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    (void)::fstatat(dir, "inner", &st, 0);  // held
    return std::string("answered");
  });
  ASSERT_TRUE(walked.gave_up);
  EXPECT_TRUE(walked.below_root);
  const std::string line = walked.run.err.message();
  EXPECT_NE(line.find(" waited in " + inner + " (mount: fuse"), std::string::npos) << line;
  EXPECT_NE(line.find(" on " + inner + ")"), std::string::npos) << line;
  ASSERT_EQ(work.Waiting().size(), 1u);
  const Stall stall = work.Waiting()[0];
  EXPECT_EQ(stall.where, inner);
  EXPECT_EQ(stall.place, root + "/b");
  EXPECT_TRUE(stall.mount.ends_with(" on " + inner));
  EXPECT_EQ(MountOf(inner + "/deeper/still"), stall.mount);
  EXPECT_NE(MountOf(root), stall.mount);

  // Every reading of the root avoids b alone; one of b itself is left out;
  // another root is not concerned.
  for (const char* reading : {"nested test", "another reading"}) {
    CaptureLogger log;
    const Avoid avoid = work.Check({reading, root}, log);
    EXPECT_FALSE(avoid.all);
    EXPECT_EQ(avoid.names, std::set<std::string>{"b"});
    EXPECT_TRUE(log.lines().empty());
  }
  CaptureLogger log;
  EXPECT_TRUE(work.Check({"inside b", root + "/b/deeper"}, log).all);
  EXPECT_TRUE(work.Check({"elsewhere", tmp.Path("other")}, log).names.empty());
  fs.Release();
  ASSERT_TRUE(EndsWithin5s(work));
}

// A hang at a reading's root, on a mount that holds other roots too (a
// home directory with both the sites and the logs): every root on that
// mount is left out, at once, without a wait of its own.
TEST(WatchedWork, AHangAtARootLeavesOutTheRootsOnItsMount) {
  TempDir tmp;
  tmp.MakeDir("home");
  const std::string home = tmp.Path("home");
  StallFs fs(home, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  WatchedWork work(milliseconds(1000), milliseconds(0));
  WatchedRun run = work.Run(RealCommandRunner(),
                            {.program = "du", .args = {"-b", "--max-depth=1", home + "/site-a/"}},
                            {"website sizes", home + "/site-a/"});
  ASSERT_TRUE(run.gave_up);
  EXPECT_FALSE(run.below_root);
  CaptureLogger log;
  const auto start = Clock::now();
  EXPECT_TRUE(work.Check({"log sizes", home + "/site-b"}, log).all);
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(log.lines()[0], "Still waiting on the log sizes since "))
      << log.lines()[0];
  EXPECT_FALSE(work.Check({"database directories", tmp.Path("mysql/")}, log).all);
  fs.Release();
  ASSERT_TRUE(EndsWithin5s(work));
}

// A slow file system (50 ms an operation) keeps a walk busy for longer than
// the limit without a pause: it is never given up on, and its sizes are
// du's.
TEST(WatchedWork, ASlowFileSystemIsNeverGivenUpOn) {
  TempDir tmp;
  tmp.MakeDir("m");
  const std::string mount = tmp.Path("m");
  StallFs fs(mount, {.delay = 0.05});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  WatchedWork work(milliseconds(400));
  const Watch watch{"slow test", mount};
  const auto start = Clock::now();
  WatchedRun run = work.Run(RealCommandRunner(),
                            {.program = "du", .args = {"-b", "--max-depth=1", mount + "/"}}, watch);
  EXPECT_GT(Clock::now() - start, milliseconds(800)) << "slower than the limit";
  EXPECT_TRUE(run.run.err.ok()) << run.run.err.message();
  EXPECT_EQ(run.run.value,
            "22384\t" + mount + "/site-a\n10096\t" + mount + "/site-b\n36576\t" + mount + "/\n");
  WatchedRun walked = work.RunApart(watch, {}, [&](const Apart&) {
    struct stat st {};
    std::string out;
    for (const char* f : {"/site-a/f0", "/site-a/f1", "/site-b/f2", "/site-a/deep/er/est"}) {
      out += std::to_string(::stat((mount + f).c_str(), &st) == 0 ? st.st_size : -1) + " ";
    }
    return out;
  });
  EXPECT_TRUE(walked.run.err.ok()) << walked.run.err.message();
  EXPECT_EQ(walked.run.value, "1000 2000 3000 4096 ");
  EXPECT_TRUE(work.Waiting().empty());
}

// The forked walk's own failures: a child that dies without its answer.
TEST(RunForked, AnswerWholeOrAFailure) {
  auto ok = RunForked([] { return std::string("a\0b", 3); }, {});
  EXPECT_TRUE(ok.err.ok());
  EXPECT_EQ(ok.value, std::string("a\0b", 3));
  auto died = RunForked(
      [] {
        ::raise(SIGKILL);
        return std::string("never");
      },
      {});
  EXPECT_EQ(died.err.message(), "signal: killed");
  auto cut = RunForked(
      [] {
        ::_exit(0);
        return std::string();
      },
      {});
  EXPECT_EQ(cut.err.message(), "the child ended without its answer");
}

}  // namespace
}  // namespace quorvane::platform
