#include "platform/autogroup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "platform/read_file.h"
#include "testing/child_run.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

constexpr char kSelf[] = "/proc/self/autogroup";

TEST(Autogroup, ParsesTheKernelsLineAndNothingElse) {
  struct Case {
    std::string text;
    bool ok;
    int nice;
  } cases[] = {
      {"/autogroup-42 nice 10\n", true, 10},
      {"/autogroup-1 nice 0\n", true, 0},
      {"/autogroup-7 nice -20\n", true, -20},
      {"/autogroup-7 nice 19\n", true, 19},
      {"", false, 0},  // in no autogroup
      {"/autogroup-7 nice 20\n", false, 0},
      {"/autogroup-7 nice -21\n", false, 0},
      {"/autogroup-7 nice +1\n", false, 0},
      {"/autogroup-7 nice 10", false, 0},
      {"/autogroup-7 nice  10\n", false, 0},
      {"/autogroup- nice 10\n", false, 0},
      {"/autogroup-x nice 10\n", false, 0},
      {"autogroup-7 nice 10\n", false, 0},
      {"/autogroup-7 nice 10\n/autogroup-8 nice 0\n", false, 0},
  };
  for (const Case& c : cases) {
    const Result<int> got = ParseAutogroupNice(c.text);
    EXPECT_EQ(got.err.ok(), c.ok) << c.text;
    EXPECT_EQ(got.value, c.nice) << c.text;  // 0 on failure
  }
  EXPECT_EQ(ParseAutogroupNice("/autogroup-7 nice\t10\n").err.message(),
            "autogroup \"/autogroup-7 nice\\t10\\n\": not understood");
}

TEST(Autogroup, FailuresNameTheFileAndTheReason) {
  testing::TempDir dir;
  EXPECT_EQ(SetAutogroupNice(dir.Path("missing"), 10).message(),
            "open " + dir.Path("missing") + ": no such file or directory");
  dir.WriteFile("empty", "");
  EXPECT_EQ(SetAutogroupNice(dir.Path("empty"), 10).message(),
            "read " + dir.Path("empty") + ": empty, the session has no autogroup");
  // A group that has the value already is not written to.
  dir.WriteFile("same", "/autogroup-3 nice 10\n");
  EXPECT_TRUE(SetAutogroupNice(dir.Path("same"), 10).ok());
  EXPECT_EQ(ReadFile(dir.Path("same")).value, "/autogroup-3 nice 10\n");
  // One that does not take the value is a failure, not a success.
  dir.WriteFile("plain", "/autogroup-3 nice 0\n");
  EXPECT_FALSE(SetAutogroupNice(dir.Path("plain"), 10).ok());
}

// The real kernel, in a child process that leads a session of its own
// (as a service does) or not (as under a shell), so that the test's own
// session keeps its autogroup.
std::string InChild(bool own_session, int nice) {
  std::string why;
  const std::optional<std::string> out = testing::RunInChild(
      [&] {
        if (own_session && ::setsid() < 0) return std::string("setsid failed");
        if (::setpriority(PRIO_PROCESS, 0, nice) != 0) return std::string("setpriority failed");
        const Result<std::optional<int>> set = MatchSessionToOwnNice(kSelf);
        const Result<std::string> now = ReadFile(kSelf);
        return (set.err.ok() ? "ok " : set.err.message() + " ") +
               (set.value ? std::to_string(*set.value) : "none") + " " + now.value;
      },
      &why);
  return out.value_or(why);
}

TEST(Autogroup, TheSessionItLeadsTakesItsNiceValue) {
  if (::access(kSelf, F_OK) != 0) GTEST_SKIP() << "this kernel has no autogroups";
  // Empty where the test's session is still the kernel's first group, as
  // for a runner started by pid 1 with no setsid in between.
  const std::string own = ReadFile(kSelf).value;
  int other = 7;
  if (!own.empty()) {
    const Result<int> before = ParseAutogroupNice(own);
    ASSERT_TRUE(before.err.ok()) << before.err.message();
    if (before.value == other) other = 8;
  }

  const std::string led = InChild(true, other);
  EXPECT_TRUE(led.starts_with("ok " + std::to_string(other) + " /autogroup-")) << led;
  EXPECT_TRUE(led.ends_with(" nice " + std::to_string(other) + "\n")) << led;

  // A session it does not lead keeps its value.
  const std::string shared = InChild(false, other);
  EXPECT_EQ(shared, "ok none " + own);
  EXPECT_EQ(ReadFile(kSelf).value, own);
}

// What the walks run at under a lift, up and back down, in a child that
// leads its session at nice 10: where the kernel groups by session, the
// session's group (the thread keeps its value); elsewhere the thread's own
// value, which its children take (a root test may go below the start's
// value; the unit grants the same by LimitNICE=).
TEST(Autogroup, AWalksNiceValueGoesWhereTheKernelWeighsIt) {
  if (::access(kSelf, F_OK) != 0) GTEST_SKIP() << "this kernel has no autogroups";
  testing::TempDir dir;
  dir.WriteFile("grouped", "1\n");
  dir.WriteFile("ungrouped", "0\n");
  const auto lifts = [&](const std::string& enabled) {
    std::string why;
    const std::optional<std::string> out = testing::RunInChild(
        [&] {
          if (::setsid() < 0 || ::setpriority(PRIO_PROCESS, 0, 10) != 0) return std::string("?");
          if (!MatchSessionToOwnNice(kSelf).err.ok()) return std::string("no group");
          std::string seen;
          for (const int nice : {5, 0, 10}) {
            const Error err = SetWalkNice(nice, kSelf, dir.Path(enabled));
            const Result<int> group = ParseAutogroupNice(ReadFile(kSelf).value);
            const auto child =
                testing::RunInChild([] { return std::to_string(OwnNice().value); }, nullptr);
            seen += err.message() + std::to_string(OwnNice().value) + "/" + child.value_or("?") +
                    "/" + std::to_string(group.value) + " ";
          }
          return seen;
        },
        &why);
    return out.value_or(why);
  };
  // thread / its child / the session's group
  EXPECT_EQ(lifts("grouped"), "10/10/5 10/10/0 10/10/10 ");
  EXPECT_EQ(lifts("ungrouped"), "5/5/10 0/0/10 10/10/10 ");
}

}  // namespace
}  // namespace quorvane::platform
