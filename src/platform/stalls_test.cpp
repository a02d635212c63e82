#include "platform/stalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/command_runner.h"
#include "platform/forked.h"
#include "platform/progress.h"
#include "testing/stall_fs.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using std::chrono::milliseconds;
using testing::StallFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits (five seconds at most) until the reading's child has ended.
bool EndsWithin5s(const std::string& reading) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool waiting = false;
    for (const Stall& s : ProcessStalls().Waiting()) waiting |= s.reading == reading && s.pid != 0;
    if (!waiting) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// A du held by a file system that does not answer is given up on after the
// watch's limit, is not waited for when the kill does not end it, keeps its
// reading out while it lives, and is reaped once the file system answers;
// then the place is probed and read again.
TEST(Stalls, AHeldProgramIsGivenUpOnLeftToEndAndItsPlaceReadAgain) {
  TempDir tmp;
  tmp.MakeDir("m");
  const std::string mount = tmp.Path("m");
  StallFs fs(mount, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  const Watch watch{"held test", mount, milliseconds(2000)};

  const auto start = Clock::now();
  auto run = RealCommandRunner().Run({.program = "du", .args = {"-sb", mount}, .watch = watch});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(run.err.message(), "no progress for 2s");
  const std::string notice = ProcessStalls().TakeNotice("held test");
  EXPECT_TRUE(StartsWith(
      notice, "Gave up on the held test in " + mount + " after 2 s without progress: du (pid "))
      << notice;
  EXPECT_NE(notice.find("; it has not ended when killed"), std::string::npos) << notice;
  ASSERT_EQ(ProcessStalls().Waiting().size(), 1u);
  const pid_t du = ProcessStalls().Waiting()[0].pid;
  EXPECT_TRUE(Alive(du)) << "held in the kernel, the killed du lives on";

  for (int cycle = 0; cycle < 3; ++cycle) {  // left out at once, cycle after cycle
    const auto again = Clock::now();
    const Stalls::Verdict verdict = ProcessStalls().Check(watch);
    EXPECT_FALSE(verdict.run);
    EXPECT_TRUE(StartsWith(verdict.line, "Still waiting on the held test since ")) << verdict.line;
    EXPECT_NE(verdict.line.find("du (pid " + std::to_string(du) + ") has not ended"),
              std::string::npos)
        << verdict.line;
    EXPECT_LT(Clock::now() - again, milliseconds(500));
  }

  fs.Release();
  ASSERT_TRUE(EndsWithin5s("held test"));
  EXPECT_FALSE(Alive(du)) << "reaped, not a zombie";
  const Stalls::Verdict verdict = ProcessStalls().Check(watch);
  EXPECT_TRUE(verdict.run);
  EXPECT_TRUE(StartsWith(verdict.line, "Reading the held test again: " + mount + " answers"))
      << verdict.line;
  EXPECT_TRUE(ProcessStalls().Waiting().empty());
  auto read = RealCommandRunner().Run({.program = "du", .args = {"-sb", mount}, .watch = watch});
  EXPECT_TRUE(read.err.ok()) << read.err.message();
  EXPECT_EQ(read.value, "36576\t" + mount + "\n");
}

// A place given up on whose child did end (as a network mount's does on
// SIGKILL) is probed before it is read again: while it does not answer,
// the probe costs its short limit and the reading is left out.
TEST(Stalls, APlaceThatStillHangsCostsAProbeNotAWait) {
  TempDir tmp;
  tmp.MakeDir("m");
  const std::string mount = tmp.Path("m");
  StallFs fs(mount, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  const Watch watch{"probed test", mount, milliseconds(1000)};
  // As if a child had been given up on and had ended.
  (void)ProcessStalls().GaveUp(watch, "du", 1, true, "", milliseconds(1000));
  const Stalls::Verdict verdict = ProcessStalls().Check(watch);
  EXPECT_FALSE(verdict.run);
  EXPECT_TRUE(StartsWith(verdict.line, "Still waiting on the probed test since ")) << verdict.line;
  EXPECT_NE(verdict.line.find(mount + " does not answer"), std::string::npos) << verdict.line;
  ASSERT_EQ(ProcessStalls().Waiting().size(), 1u);
  EXPECT_NE(ProcessStalls().Waiting()[0].pid, 0) << "the held probe is the one that waits now";
  fs.Release();
  ASSERT_TRUE(EndsWithin5s("probed test"));
  EXPECT_TRUE(ProcessStalls().Check(watch).run);
  ProcessStalls().ForgetReadings();
}

// The place named is the one that hangs: a walk that reads a directory and
// is held asking about a mount inside it names that mount (the deepest
// place it reached), not the directory it holds open, and the mount
// table's line for it, so that `findmnt -T` shows it.
TEST(Stalls, TheGiveUpNamesTheHeldPlaceAndItsMount) {
  TempDir tmp;
  tmp.MakeDir("outer/inner");
  const std::string outer = tmp.Path("outer");
  const std::string inner = outer + "/inner";
  StallFs fs(inner, {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  const Watch watch{"nested test", outer, milliseconds(1000)};
  auto walked = RunForked(
      [&] {
        const int dir = ::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        (void)::fstatat(dir, "inner", &st, 0);  // held
        return std::string("answered");
      },
      {.watch = &watch, .process = "a walk"});
  EXPECT_EQ(walked.err.message(), "no progress for 1s");
  const std::string notice = ProcessStalls().TakeNotice("nested test");
  EXPECT_NE(notice.find(" waited in " + inner + " (mount: fuse"), std::string::npos) << notice;
  EXPECT_NE(notice.find(" on " + inner + ")"), std::string::npos) << notice;
  ASSERT_EQ(ProcessStalls().Waiting().size(), 1u);
  EXPECT_EQ(ProcessStalls().Waiting()[0].where, inner);
  EXPECT_TRUE(ProcessStalls().Waiting()[0].mount.ends_with(" on " + inner));
  EXPECT_EQ(MountOf(inner + "/deeper/still"), ProcessStalls().Waiting()[0].mount);
  EXPECT_NE(MountOf(outer), ProcessStalls().Waiting()[0].mount);
  fs.Release();
  ASSERT_TRUE(EndsWithin5s("nested test"));
  ProcessStalls().ForgetReadings();
}

// A slow file system (50 ms an operation) keeps a walk busy for longer than
// the limit without a pause: it is never given up on, and its sizes are
// du's.
TEST(Stalls, ASlowFileSystemIsNeverGivenUpOn) {
  TempDir tmp;
  tmp.MakeDir("m");
  const std::string mount = tmp.Path("m");
  StallFs fs(mount, {.delay = 0.05});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  const Watch watch{"slow test", mount, milliseconds(400)};
  const auto start = Clock::now();
  auto run = RealCommandRunner().Run(
      {.program = "du", .args = {"-b", "--max-depth=1", mount + "/"}, .watch = watch});
  EXPECT_GT(Clock::now() - start, milliseconds(800)) << "slower than the limit";
  EXPECT_TRUE(run.err.ok()) << run.err.message();
  EXPECT_EQ(run.value,
            "22384\t" + mount + "/site-a\n10096\t" + mount + "/site-b\n36576\t" + mount + "/\n");
  auto walked = RunForked(
      [&] {
        struct stat st {};
        std::string out;
        for (const char* f : {"/site-a/f0", "/site-a/f1", "/site-b/f2", "/site-a/deep/er/est"}) {
          out += std::to_string(::stat((mount + f).c_str(), &st) == 0 ? st.st_size : -1) + " ";
        }
        return out;
      },
      {.watch = &watch, .process = "a walk"});
  EXPECT_TRUE(walked.err.ok()) << walked.err.message();
  EXPECT_EQ(walked.value, "1000 2000 3000 4096 ");
  EXPECT_TRUE(ProcessStalls().TakeNotice("slow test").empty());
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
