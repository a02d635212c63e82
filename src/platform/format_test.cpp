/*
 * Checks float and file mode formatting against fixed texts; the float table has values on both
 * sides of each switch between plain and exponent form.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane::platform {
namespace {

TEST(FormatFloat, ShortestDigitsPlainOrExponent) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0, "0"},
      {75, "75"},
      {12.5, "12.5"},
      {-0.5, "-0.5"},
      {0.0001, "0.0001"},
      {0.00005, "5e-05"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1.5e21, "1.5e+21"},
      {1e-100, "1e-100"},
      {100.0 / 3, "33.333333333333336"},
      {39.20490730567083, "39.20490730567083"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    // The wanted text labels a failure, since it identifies the row even for NaN.
    EXPECT_EQ(FormatFloat(c.value), c.want) << "value " << c.want;
  }
}

TEST(FileMode, FourOctalDigitsOfThePermissionBits) {
  EXPECT_EQ(FileMode(0100644), "0644");  // the file type's bits left out
  // 040000 marks a directory and is dropped; 01000, the sticky bit, stays as the leading 1.
  EXPECT_EQ(FileMode(041777), "1777");
  EXPECT_EQ(FileMode(0600), "0600");
  EXPECT_EQ(FileMode(04755), "4755");
}

}  // namespace
}  // namespace quorvane::platform
