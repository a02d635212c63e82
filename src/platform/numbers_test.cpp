#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

// One case of a parser's table: the value, and the error text or none.
template <class T, class Case>
void Check(const Result<T>& got, const Case& c) {
  EXPECT_EQ(got.value, c.value) << "field " << c.field;
  if (c.error == nullptr) {
    EXPECT_TRUE(got.err.ok()) << "field " << c.field << ": " << got.err.message();
  } else {
    ASSERT_FALSE(got.err.ok()) << "field " << c.field;
    EXPECT_EQ(got.err.message(), c.error);
  }
}

TEST(ParseUint64, AcceptsDigitsOnlyWithinRange) {
  struct Case {
    std::string field;
    uint64_t value;
    const char* error;  // nullptr when the field parses
  } cases[] = {
      {"0", 0, nullptr},
      {"007", 7, nullptr},
      {"4096", 4096, nullptr},
      {"18446744073709551615", UINT64_MAX, nullptr},
      {"18446744073709551616", 0, "parsing \"18446744073709551616\": value out of range"},
      {"99999999999999999999", 0, "parsing \"99999999999999999999\": value out of range"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"12x", 0, "parsing \"12x\": invalid syntax"},
      {"+1", 0, "parsing \"+1\": invalid syntax"},
      {"-1", 0, "parsing \"-1\": invalid syntax"},
      {"1_000", 0, "parsing \"1_000\": invalid syntax"},
      {"1,000", 0, "parsing \"1,000\": invalid syntax"},
      {" 1", 0, "parsing \" 1\": invalid syntax"},
      {"0x10", 0, "parsing \"0x10\": invalid syntax"},
      {"du:", 0, "parsing \"du:\": invalid syntax"},
      // A bad character anywhere makes it bad syntax, however long it is.
      {"99999999999999999999x", 0, "parsing \"99999999999999999999x\": invalid syntax"},
      // The field is quoted so that the error stays one printable line.
      {"a\"b\\c", 0, "parsing \"a\\\"b\\\\c\": invalid syntax"},
      {std::string("1\x01\x7f", 3), 0, "parsing \"1\\x01\\x7f\": invalid syntax"},
  };
  for (const auto& c : cases) Check(ParseUint64(c.field), c);
}

TEST(ParseDouble, AcceptsAWholeFiniteDecimalField) {
  struct Case {
    std::string field;
    double value;
    const char* error;  // nullptr when the field parses
  } cases[] = {
      {"0", 0, nullptr},
      {"4705", 4705, nullptr},
      {"100.75", 100.75, nullptr},
      {"-2.5", -2.5, nullptr},
      {".5", 0.5, nullptr},
      {"1e3", 1000, nullptr},
      {"18446744073709551616", 18446744073709551616.0, nullptr},
      {"1e999", 0, "parsing \"1e999\": value out of range"},
      // A bad character anywhere makes it bad syntax, however large it is.
      {"1e999x", 0, "parsing \"1e999x\": invalid syntax"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"+1", 0, "parsing \"+1\": invalid syntax"},
      {" 1", 0, "parsing \" 1\": invalid syntax"},
      {"1.0 ", 0, "parsing \"1.0 \": invalid syntax"},
      {"12x", 0, "parsing \"12x\": invalid syntax"},
      {"1,5", 0, "parsing \"1,5\": invalid syntax"},
      {"0x10", 0, "parsing \"0x10\": invalid syntax"},
      {"nan", 0, "parsing \"nan\": invalid syntax"},
      {"inf", 0, "parsing \"inf\": invalid syntax"},
      {"-infinity", 0, "parsing \"-infinity\": invalid syntax"},
      {std::string("1\x00", 2), 0, "parsing \"1\\x00\": invalid syntax"},
  };
  for (const auto& c : cases) Check(ParseDouble(c.field), c);
}

}  // namespace
}  // namespace quorvane::platform
