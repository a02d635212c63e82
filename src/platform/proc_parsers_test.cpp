/*
 * Feeds literal stat and meminfo text to the parsers and checks which input is accepted, the
 * resulting figures and the whole error messages. Tabled cases print their text or name on a
 * mismatch, so a failing row can be found. The load tests build both samples with ParseCpuLine, so
 * their inputs are in ticks and a rejected line stops the test before BusyPercent runs.
 */
#include "platform/proc_parsers.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

TEST(ParseCpuLine, AcceptsOnlyAProcessorLineOfEightFieldsOrMore) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 2 3 4 5 6 7\n", true},
      {"cpu 1 2 3 4 5 6 7", true},                // steal and guest times absent: 0
      {"cpu0 1 2 3 4 5 6 7 8 9 10 11 12", true},  // further fields ignored
      {"cpu 1 2 3 4 5 6", false},                 // seven fields
      {"intr 1 2 3 4 5 6 7 8", false},
      {"cpu 1 2 x 4 5 6 7", false},
      {"cpu 1 2 3 4 5 6 7 8 9 ten", false},
      {"cpu 1 2 nan 4 5 6 7", false},  // not a counter value
      {"cpu 1 2 3 inf 5 6 7", false},
      {"\ncpu 1 2 3 4 5 6 7", false},  // only the first line counts
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCpuLine(c.text).has_value(), c.accepted) << c.text;
  }
}

// Ten different counters reveal any swapped slot. Exact comparison works because dividing a whole
// number by 100 rounds to the same double as the decimal literal.
TEST(ParseCpuLine, FieldsInOrderAsSeconds) {
  auto t = ParseCpuLine("cpu  10 20 30 40 50 60 70 80 90 100\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->user, 0.1);
  EXPECT_EQ(t->nice, 0.2);
  EXPECT_EQ(t->system, 0.3);
  EXPECT_EQ(t->idle, 0.4);
  EXPECT_EQ(t->iowait, 0.5);
  EXPECT_EQ(t->irq, 0.6);
  EXPECT_EQ(t->softirq, 0.7);
  EXPECT_EQ(t->steal, 0.8);
  EXPECT_EQ(t->guest, 0.9);
  EXPECT_EQ(t->guest_nice, 1.0);
  // Seven counters end at softirq, so steal and both guest times must keep their default of 0.
  auto short_line = ParseCpuLine("cpu 1 2 3 4 5 6 7");
  ASSERT_TRUE(short_line);
  EXPECT_EQ(short_line->steal, 0);
  EXPECT_EQ(short_line->guest_nice, 0);
}

// The wanted shares follow from the tick differences. With iowait and steal, 500 steal ticks out
// of 2000 give 25. In the guest case, user 300 and idle 900 give 300 of 1200, also 25; counting
// the guest ticks again would give 600 of 1500, which is 40. Where the total stands still, busy
// grows from 200 to 300 ticks while the sum stays at 1200.
TEST(BusyPercent, Cases) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    double want;
  } cases[] = {
      {"busy not advancing", "cpu 100 0 100 1000 0 0 0", "cpu 100 0 100 1500 0 0 0", 0},
      {"busy going back", "cpu 200 0 100 1000 0 0 0", "cpu 100 0 100 1500 0 0 0", 0},
      {"total not advancing", "cpu 100 0 100 1000 0 0 0", "cpu 200 0 100 900 0 0 0", 100},
      {"one of four processors busy", "cpu 0 0 0 0 0 0 0", "cpu 500 0 0 1500 0 0 0", 25},
      {"iowait idle, steal busy", "cpu 0 0 0 0 0 0 0 0", "cpu 0 0 0 1000 500 0 0 500", 25},
      {"guest neither", "cpu 0 0 0 0 0 0 0 0 0 0", "cpu 300 0 0 900 0 0 0 0 300 0", 25},
      {"irq and softirq busy", "cpu 0 0 0 0 0 0 0", "cpu 0 0 0 200 0 100 100 0", 50},
      // Divided first, then multiplied: 1/3*100, not 100/3 (...336).
      {"division first", "cpu 0 0 0 0 0 0 0", "cpu 100 0 0 200 0 0 0", 33.33333333333333},
  };
  for (const Case& c : cases) {
    auto a = ParseCpuLine(c.before);
    auto b = ParseCpuLine(c.after);
    // Both optionals must hold a value before they are dereferenced below.
    ASSERT_TRUE(a && b) << c.name;
    EXPECT_EQ(BusyPercent(*a, *b), c.want) << c.name;
  }
}

// User time grows by 500 ticks and idle time by 1500, so the share is 500 of 2000. The sums here
// are large fractions of seconds whose differences carry rounding, hence a tolerance instead of
// equality.
TEST(BusyPercent, LargeCountersOneOfFourBusy) {
  auto a = ParseCpuLine("cpu  4705 356 584 3699176 23060 0 277 0 0 0");
  auto b = ParseCpuLine("cpu  5205 356 584 3700676 23060 0 277 0 0 0");
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(BusyPercent(*a, *b), 25, 1e-9);
}

// MemAvailable and SwapCached resemble used keys and would change the figures if names were
// matched loosely. The last line has no unit.
constexpr const char* kMeminfo =
    "MemTotal:       16384 kB\n"
    "MemFree:         4096 kB\n"
    "MemAvailable:   12000 kB\n"
    "Buffers:         1024 kB\n"
    "Cached:          2048 kB\n"
    "SwapCached:        10 kB\n"
    "SReclaimable:     512 kB\n"
    "HugePages_Total:    0\n";

TEST(ParseMeminfo, BytesAndUsed) {
  auto m = ParseMeminfo(kMeminfo);
  ASSERT_TRUE(m.err.ok()) << m.err.message();
  EXPECT_EQ(m.value.total, 16777216u);
  EXPECT_EQ(m.value.free, 4096u * 1024);  // MemFree, not MemAvailable
  // In kB this is 16384 - 4096 - 1024 - 2048 - 512 = 8704, which is 53.125 percent of the total.
  EXPECT_EQ(m.value.used, (16384u - 4096 - 1024 - 2048 - 512) * 1024);
  EXPECT_EQ(m.value.used + m.value.free + (1024u + 2048 + 512) * 1024, m.value.total);
  EXPECT_EQ(m.value.used_percent, 8704.0 * 1024 / (16384.0 * 1024) * 100);
}

TEST(ParseMeminfo, LineRules) {
  // Lines with no colon or two colons do not count; missing keys are 0;
  // the value is trimmed and loses every " kB".
  auto m = ParseMeminfo(
      "MemTotal: 1000 kB: extra\n"
      "MemTotal 5 kB\n"
      "  MemTotal  :\t 2000 kB \r\n"
      "MemFree: 1000\n");
  ASSERT_TRUE(m.err.ok()) << m.err.message();
  // Only the third line supplies the total: had the first one counted, its trailing text would
  // have failed the parse. MemFree has no unit and is still multiplied by 1024, leaving 1000 of
  // 2000 kB used.
  EXPECT_EQ(m.value.total, 2000u * 1024);
  EXPECT_EQ(m.value.free, 1000u * 1024);
  EXPECT_EQ(m.value.used, 1000u * 1024);
  EXPECT_EQ(m.value.used_percent, 50);
}

TEST(ParseMeminfo, EmptyTableIsZeroWithoutError) {
  auto m = ParseMeminfo("");
  ASSERT_TRUE(m.err.ok());
  EXPECT_EQ(m.value.total, 0u);
  EXPECT_EQ(m.value.used, 0u);
  EXPECT_EQ(m.value.used_percent, 0);  // no MemTotal: no NaN
}

// The quoted value in each message is what remains after trimming and removing the unit. The rows
// cover trailing letters, a sign, an empty value, a fraction and a number beyond 64 bits. In the
// first row a good MemTotal doesn't save the reading.
TEST(ParseMeminfo, UsedValueThatIsNotAWholeNumberFails) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"MemTotal: 100 kB\nCached: 12x kB\n", "meminfo Cached: \"12x\" is not a whole number"},
      {"MemFree: -5 kB\n", "meminfo MemFree: \"-5\" is not a whole number"},
      {"Buffers:\n", "meminfo Buffers: \"\" is not a whole number"},
      {"SReclaimable: 1.5 kB\n", "meminfo SReclaimable: \"1.5\" is not a whole number"},
      {"MemTotal: 99999999999999999999 kB\n",
       "meminfo MemTotal: \"99999999999999999999\" is not a whole number"},
  };
  for (const Case& c : cases) {
    auto m = ParseMeminfo(c.text);
    ASSERT_FALSE(m.err.ok()) << c.text;
    EXPECT_EQ(m.err.message(), c.want);
  }
  // Keys the reading does not use may hold anything.
  EXPECT_TRUE(ParseMeminfo("MemTotal: 1 kB\nDirectMap4k: lots\n").err.ok());
}

}  // namespace
}  // namespace quorvane::platform
