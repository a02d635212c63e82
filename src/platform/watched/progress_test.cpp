#include "platform/watched/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "platform/watched/command_runner.h"
#include "platform/watched/forked.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

void Nothing(int) {}

// Wakes the calling process every 50 ms with a signal whose handler does
// nothing and restarts the call it interrupts: what a hard NFS mount does
// to a task whose request it keeps retrying.
void WokenEvery50ms() {
  struct sigaction act {};
  act.sa_handler = Nothing;
  act.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &act, nullptr);
  const itimerval every{{0, 50000}, {0, 50000}};
  ::setitimer(ITIMER_REAL, &every, nullptr);
}

// A busy loop for the given wall time, with no system call: it needs only
// the processor.
std::string BusyFor(milliseconds wall) {
  const auto until = Clock::now() + wall;
  volatile unsigned long spins = 0;
  while (Clock::now() < until) spins = spins + 1;
  return "done";
}

// What the watch decides about children that wait in different ways, with
// a limit of a second without progress. A held call is held however often
// the kernel wakes its task; a task that waits only for a processor is
// never held, however long it waits.
TEST(ProgressWatch, WorkDoneNotWakeUpsTellsAHeldChildFromASlowOne) {
  testing::TempDir dir;
  dir.WriteFile("lock", "");
  const std::string lock = dir.Path("lock");
  // Held by the test for the whole test: the child's flock waits on it.
  UniqueFd held(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  struct Case {
    const char* name;
    std::function<std::string()> work;
    bool given_up;
  };
  const Case cases[] = {
      {"woken every 50 ms in the same held call",
       [&] {
         WokenEvery50ms();
         UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
         ::flock(fd.get(), LOCK_EX);  // never granted while the test holds it
         return std::string("granted");
       },
       true},
      {"busy on the processor for three seconds", [] { return BusyFor(milliseconds(3000)); },
       false},
      {"held off the processor for three seconds (the idle class, beside a busy task)",
       [] {
         // Both on one processor: the busy one, at the default priority,
         // takes nearly all of it; this one stays runnable, in state R.
         cpu_set_t one;
         CPU_ZERO(&one);
         CPU_SET(sched_getcpu(), &one);
         ::sched_setaffinity(0, sizeof one, &one);
         const pid_t hog = ::fork();
         if (hog == 0) {
           BusyFor(milliseconds(3500));
           ::_exit(0);
         }
         const sched_param none{};
         ::sched_setscheduler(0, SCHED_IDLE, &none);
         std::string out = BusyFor(milliseconds(3000));
         ::kill(hog, SIGKILL);
         return out;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgressWatch watch{milliseconds(1000)};
    ChildEnd end;
    auto run = RunForked(c.work, {.watch = &watch, .end = &end});
    EXPECT_EQ(end.given_up, c.given_up);
    if (c.given_up) {
      EXPECT_EQ(run.err.message(), "no progress for 1s");
    } else {
      EXPECT_TRUE(run.err.ok()) << run.err.message();
      EXPECT_EQ(run.value, "done");
    }
  }
}

// A file the child shares with another process moves under it without its
// doing (here the test writes to a descriptor the child inherited, as a
// service manager's log could be): the child is still held.
TEST(ProgressWatch, AnOffsetMovedByAnotherProcessIsNoProgress) {
  testing::TempDir dir;
  dir.WriteFile("lock", "");
  UniqueFd held(::open(dir.Path("lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // Without close-on-exec: the child inherits it.
  UniqueFd shared(::open(dir.Path("log").c_str(), O_WRONLY | O_CREAT, 0600));
  std::atomic<bool> done{false};
  std::atomic<bool> still_writing{true};
  std::thread writer([&] {
    // Ten seconds at most, so that a watch that takes the moving offset
    // for work fails the test instead of holding it for ever.
    for (int i = 0; i < 200 && !done; ++i) {
      (void)!::write(shared.get(), "x", 1);
      std::this_thread::sleep_for(milliseconds(50));
    }
    still_writing = false;
  });
  auto run = RealCommandRunner().Run({.program = "flock",
                                      .args = {dir.Path("lock"), "true"},
                                      .watch = ProgressWatch{milliseconds(1000)}});
  EXPECT_TRUE(still_writing) << "given up on only once the offset stopped moving";
  done = true;
  writer.join();
  EXPECT_EQ(run.err.message(), "no progress for 1s");
}

// The signals themselves, on this process: it moves while it works, and a
// look at it costs nothing of the file systems it reads.
TEST(ProgressWatch, AProcessThatReadsMovesAndOneThatIsGoneHasNone) {
  const Progress before = ProgressOf(::getpid());
  EXPECT_GE(before.processes, 1u);
  EXPECT_TRUE(before.runnable);  // it is running as it looks at itself
  testing::TempDir dir;
  dir.WriteFile("f", std::string(10000, 'x'));
  EXPECT_TRUE(Moved(before, ProgressOf(::getpid())));
  EXPECT_EQ(ProgressOf(999999999).processes, 0u);
}

// What a watched run had of the processor: a walk held off it by a busy
// process (not one of its own) waits on the run queue far longer than it
// runs.
TEST(ProgressWatch, AWalkHeldOffTheProcessorWaitedLongerThanItRan) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  const pid_t hog = ::fork();
  if (hog == 0) {
    ::sched_setaffinity(0, sizeof one, &one);
    BusyFor(milliseconds(5000));
    ::_exit(0);
  }
  const ProgressWatch watch{milliseconds(10000)};
  ChildEnd end;
  auto run = RunForked(
      [&] {
        ::sched_setaffinity(0, sizeof one, &one);
        ::setpriority(PRIO_PROCESS, 0, 19);
        return BusyFor(milliseconds(2000));
      },
      {.watch = &watch, .end = &end});
  ::kill(hog, SIGKILL);
  int status;
  ::waitpid(hog, &status, 0);
  ASSERT_TRUE(run.err.ok()) << run.err.message();
  const ProcessorTime had = end.cpu;
  EXPECT_GT(had.ran.count(), 0);
  EXPECT_GT(had.waited, 5 * had.ran) << "ran " << had.ran.count() << " ns";
}

TEST(ProgressWatch, SchedstatTexts) {
  struct Case {
    const char* text;
    int64_t ran, waited;
  } cases[] = {
      {"630476 452024 2\n", 630476, 452024},
      {"0 0 0\n", 0, 0},
      {"", 0, 0},
      {"630476 452024\n", 0, 0},  // not the kernel's three fields
      {"630476 -4 2\n", 0, 0},
      {"1 2 3 4\n", 0, 0},
      {"99999999999999999999 1 1\n", 0, 0},
      {"1152921504606846977 1 1\n", 0, 0},  // past 2^60 ns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProcessorTime t = ParseSchedstat(c.text);
    EXPECT_EQ(t.ran.count(), c.ran);
    EXPECT_EQ(t.waited.count(), c.waited);
  }
}

}  // namespace
}  // namespace quorvane::platform
