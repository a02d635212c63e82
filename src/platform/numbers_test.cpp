#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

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
  for (const Case& c : cases) {
    auto got = ParseUint64(c.field);
    EXPECT_EQ(got.value, c.value) << "field " << c.field;
    if (c.error == nullptr) {
      EXPECT_TRUE(got.err.ok()) << "field " << c.field << ": " << got.err.message();
    } else {
      ASSERT_FALSE(got.err.ok()) << "field " << c.field;
      EXPECT_EQ(got.err.message(), c.error);
    }
  }
}

TEST(SplitWhiteSpace, SplitsAtRunsOfWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"4096\t/home/tavik/sites/\n", {"4096", "/home/tavik/sites/"}},
      {"  a  b\t\tc  ", {"a", "b", "c"}},
      {"one", {"one"}},
      // Unicode white space counts once the text is not pure ASCII.
      {"12\u00a0x", {"12", "x"}},
      {"a\u3000b\u2028c\u2009d\u0085e", {"a", "b", "c", "d", "e"}},
      {"caf\u00e9 bar", {"caf\u00e9", "bar"}},
      // Not white space: zero-width space, a stray continuation byte, and
      // a truncated no-break space.
      {"a\u200bb", {"a\u200bb"}},
      {"a\xa0" "b", {"a\xa0" "b"}},
      {"a\xc2", {"a\xc2"}},
      // Overlong encoding of a space is not a space.
      {"a\xe0\x80\xa0" "b", {"a\xe0\x80\xa0" "b"}},
  };
  for (const Case& c : cases) {
    auto got = SplitWhiteSpace(c.text);
    std::vector<std::string> strings(got.begin(), got.end());
    EXPECT_EQ(strings, c.want) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace quorvane::platform
