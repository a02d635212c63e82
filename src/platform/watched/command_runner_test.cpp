#include "platform/watched/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using std::chrono::milliseconds;
using testing::ScopedEnv;
using testing::TempDir;

// Every run must have reaped its child: the test process has none left.
void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

void WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.WriteFile(name, "#!/bin/sh\n" + body);
  ::chmod(dir.Path(name).c_str(), 0755);
}

Result<std::string> Exec(Command c) { return RealCommandRunner().Run(c); }

Result<std::string> Sh(const std::string& script, Capture capture = Capture::kOutput) {
  return Exec({.program = "sh", .args = {"-c", script}, .capture = capture});
}

TEST(CommandRunner, PassesArgumentsUnchangedWithoutShell) {
  auto r = Exec({.program = "printf", .args = {"%s|", "a", "b c", "", "$HOME", "*", "'q'"}});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, "a|b c||$HOME|*|'q'|");
  ExpectNoChildren();
}

TEST(CommandRunner, InheritsEnvironmentAndDirectoryReadsNullInput) {
  ScopedEnv var("QUORVANE_RUNNER_TEST", "inherited value");
  TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // cat of /dev/null ends at once; a terminal or pipe on stdin would hang.
  auto r = Sh("printf '%s\\n' \"$QUORVANE_RUNNER_TEST\"; pwd -P; cat; echo end");
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  char real[4096];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(r.value, "inherited value\n" + std::string(real) + "\nend\n");
}

TEST(CommandRunner, CaptureModes) {
  const std::string script = "echo one; echo two >&2; echo three";
  auto apart = Sh(script, Capture::kOutput);
  ASSERT_TRUE(apart.err.ok());
  EXPECT_EQ(apart.value, "one\nthree\n");
  auto together = Sh(script, Capture::kOutputAndError);
  ASSERT_TRUE(together.err.ok());
  EXPECT_EQ(together.value, "one\ntwo\nthree\n");
  ExpectNoChildren();
}

TEST(CommandRunner, FailureTexts) {
  struct Case {
    const char* script;
    const char* want_err;
    const char* want_output;
  } cases[] = {
      {"echo partial; exit 3", "exit status 3", "partial\n"},
      {"exit 255", "exit status 255", ""},
      {"echo before; kill -KILL $$", "signal: killed", "before\n"},
      {"kill -TERM $$", "signal: terminated", ""},
      // No core file may land in the working directory.
      {"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault", ""},
  };
  for (const Case& c : cases) {
    auto r = Sh(c.script);
    ASSERT_FALSE(r.err.ok()) << c.script;
    EXPECT_EQ(r.err.message(), c.want_err) << c.script;
    EXPECT_EQ(r.value, c.want_output) << c.script;
  }
  ExpectNoChildren();
}

TEST(CommandRunner, SignalDescriptions) {
  EXPECT_EQ(SignalDescription(SIGABRT), "aborted");
  EXPECT_EQ(SignalDescription(SIGPIPE), "broken pipe");
  EXPECT_EQ(SignalDescription(SIGRTMIN + 1), "signal " + std::to_string(SIGRTMIN + 1));
}

TEST(CommandRunner, NotOnPath) {
  TempDir dir;
  dir.MakeDir("quorvane-test-tool");  // a directory of that name does not count
  dir.WriteFile("plain/quorvane-test-tool", "#!/bin/sh\n");  // nor a file without x bits
  ScopedEnv path("PATH", dir.path() + ":" + dir.Path("plain"));
  auto r = Exec({.program = "quorvane-test-tool"});
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.message(), "exec: \"quorvane-test-tool\": executable file not found in $PATH");

  ScopedEnv empty("PATH", "");
  auto bare = Exec({.program = "sh", .args = {"-c", "true"}});
  ASSERT_FALSE(bare.err.ok());
  EXPECT_EQ(bare.err.message(), "exec: \"sh\": executable file not found in $PATH");
  ExpectNoChildren();
}

TEST(CommandRunner, LooksUpPathInOrder) {
  TempDir dir;
  WriteScript(dir, "first/tool", "echo first \"$0\"\n");
  WriteScript(dir, "second/tool", "echo second\n");
  ScopedEnv path("PATH", dir.Path("missing") + ":" + dir.Path("first") + ":" + dir.Path("second") +
                             ":/usr/bin:/bin");
  auto r = Exec({.program = "tool"});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, "first " + dir.Path("first/tool") + "\n");
}

TEST(CommandRunner, OtherStartFailuresNameThePath) {
  TempDir dir;
  dir.WriteFile("not-executable", "#!/bin/sh\n");
  auto denied = Exec({.program = dir.Path("not-executable")});
  ASSERT_FALSE(denied.err.ok());
  EXPECT_EQ(denied.err.message(), "start " + dir.Path("not-executable") + ": permission denied");

  auto missing = Exec({.program = dir.Path("nothing")});
  ASSERT_FALSE(missing.err.ok());
  EXPECT_EQ(missing.err.message(), "start " + dir.Path("nothing") + ": no such file or directory");
  ExpectNoChildren();
}

TEST(CommandRunner, MegabytesOnBothStreamsDoNotBlock) {
  // The error stream fills first: a reader of standard output alone would
  // wait forever on a child blocked writing to a full error pipe.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o;"
      "head -c 3000000 /dev/zero | tr '\\0' e >&2";
  auto apart = Sh(script, Capture::kOutput);
  ASSERT_TRUE(apart.err.ok()) << apart.err.message();
  EXPECT_EQ(apart.value, std::string(5000000, 'o'));

  auto together = Sh(script, Capture::kOutputAndError);
  ASSERT_TRUE(together.err.ok()) << together.err.message();
  EXPECT_EQ(together.value,
            std::string(3000000, 'e') + std::string(5000000, 'o') + std::string(3000000, 'e'));
  ExpectNoChildren();
}

TEST(CommandRunner, TimeLimitKillsAndReaps) {
  auto r = Exec({.program = "sh",
                 .args = {"-c", "echo started; exec sleep 60"},
                 .capture = Capture::kOutputAndError,
                 .time_limit = milliseconds(200)});
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.message(), "time limit of 200ms ran out");
  EXPECT_EQ(r.value, "started\n");
  ExpectNoChildren();

  auto quick =
      Exec({.program = "sh", .args = {"-c", "echo fine"}, .time_limit = milliseconds(60000)});
  ASSERT_TRUE(quick.err.ok());
  EXPECT_EQ(quick.value, "fine\n");
}

// Whether the process has ended: gone, or a zombie waiting for whoever
// inherited it. A kill lands a moment after it is sent, so this looks for
// up to five seconds.
bool Ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    ::usleep(10000);
  }
  return false;
}

pid_t PidIn(const TempDir& dir, const std::string& file) {
  std::ifstream in(dir.Path(file));
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A program with a time limit runs in a group of its own; the limit covers
// the wait for its exit, and when the run ends nothing it started still
// runs. Each fake program reports its own group and the pid of anything it
// leaves behind.
TEST(CommandRunner, TimeLimitBoundsTheWholeRunAndEndsTheGroup) {
  TempDir dir;
  const std::string own_group = "cut -d' ' -f5 /proc/$$/stat > " + dir.Path("group") + "; ";
  WriteScript(dir, "fake-closes-output",
              own_group + "echo $$ > " + dir.Path("left") +
                  "; echo 'Distributor ID:Ubuntu';"
                  " exec >&- 2>&-; exec sleep 30\n");
  WriteScript(
      dir, "fake-forks-holding-output",
      own_group + "sleep 30 & echo $! > " + dir.Path("left") + "; echo 'Distributor ID:Ubuntu'\n");
  WriteScript(
      dir, "fake-forks-quietly",
      own_group + "sleep 30 >/dev/null 2>&1 & echo $! > " + dir.Path("left") + "; echo done\n");
  ScopedEnv path("PATH", dir.path() + ":" + ::getenv("PATH"));

  struct Case {
    const char* program;
    bool want_ok;
    const char* want_output;
  } cases[] = {
      {"fake-closes-output", false, "Distributor ID:Ubuntu\n"},
      {"fake-forks-holding-output", false, "Distributor ID:Ubuntu\n"},
      {"fake-forks-quietly", true, "done\n"},
  };
  for (const Case& c : cases) {
    auto r = Exec({.program = c.program,
                   .capture = Capture::kOutputAndError,
                   .time_limit = milliseconds(500)});
    EXPECT_EQ(r.err.ok(), c.want_ok) << c.program;
    if (!c.want_ok) {
      EXPECT_EQ(r.err.message(), "time limit of 500ms ran out") << c.program;
    }
    EXPECT_EQ(r.value, c.want_output) << c.program;
    ExpectNoChildren();
    const pid_t left = PidIn(dir, "left");
    ASSERT_GT(left, 0) << c.program;
    EXPECT_TRUE(Ended(left)) << c.program << ": a process it started still runs";
    EXPECT_NE(PidIn(dir, "group"), ::getpgrp()) << c.program;
    ::kill(left, SIGKILL);  // in case it did not end
  }
}

// Without a limit a run keeps today's form: the agent's own process group,
// and a background child that lets go of the output is left alone.
TEST(CommandRunner, RunWithoutLimitStaysInTheAgentsGroup) {
  TempDir dir;
  WriteScript(dir, "fake-forks-quietly",
              "cut -d' ' -f5 /proc/$$/stat > " + dir.Path("group") +
                  "; sleep 30 >/dev/null 2>&1 & echo $! > " + dir.Path("left") + "\n");
  ScopedEnv path("PATH", dir.path() + ":" + ::getenv("PATH"));
  auto r = Exec({.program = "fake-forks-quietly"});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  ExpectNoChildren();
  EXPECT_EQ(PidIn(dir, "group"), ::getpgrp());
  const pid_t left = PidIn(dir, "left");
  ASSERT_GT(left, 0);
  EXPECT_EQ(::kill(left, 0), 0) << "the background child was ended";
  ::kill(left, SIGKILL);
}

TEST(CommandRunner, ChildInheritsNoDescriptorOfTheAgent) {
  // Descriptors this process inherited without close-on-exec from whoever
  // started it pass on to the child; everything the agent opened, the
  // runner's pipe ends among them, must not.
  std::string want = "0 1 2";
  auto fds = ListDirectory("/proc/self/fd");
  ASSERT_TRUE(fds.err.ok());
  std::vector<int> inherited;
  for (const DirEntry& e : fds.value) {
    int fd = std::stoi(e.name);
    int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
  }
  std::sort(inherited.begin(), inherited.end());
  for (int fd : inherited) want += " " + std::to_string(fd);
  // The command substitution's pipe is listed too but closed again before
  // the loop; the test is an if so that a vanished last name does not make
  // the loop's status a failure.
  auto r =
      Sh("for f in $(ls /proc/$$/fd | sort -n); do"
         " if [ -e /proc/$$/fd/$f ]; then printf '%s ' $f; fi; done");
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, want + " ");
}

}  // namespace
}  // namespace quorvane::platform
