#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

TEST(Trim, RemovesAsciiWhiteSpaceAtTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string trimmed_right;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"  a b  ", "a b", "  a b"},
      {"\tMemTotal\r\n", "MemTotal", "\tMemTotal"},
      {"a", "a", "a"},
      // Only ASCII white space: a no-break space and a NUL stay.
      {"\u00a0a\u00a0", "\u00a0a\u00a0", "\u00a0a\u00a0"},
      {std::string(" a\0", 3), std::string("a\0", 2), std::string(" a\0", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.text), c.trimmed) << "text \"" << c.text << "\"";
    EXPECT_EQ(TrimSpaceRight(c.text), c.trimmed_right) << "text \"" << c.text << "\"";
  }
}

TEST(IsAsciiSpace, TheSixAsciiWhiteSpaceBytes) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool want = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(IsAsciiSpace(c), want) << "byte " << b;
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
      {"a\xa0"
       "b",
       {"a\xa0"
        "b"}},
      {"a\xc2", {"a\xc2"}},
      // Overlong encoding of a space is not a space.
      {"a\xe0\x80\xa0"
       "b",
       {"a\xe0\x80\xa0"
        "b"}},
  };
  for (const Case& c : cases) {
    auto got = SplitWhiteSpace(c.text);
    std::vector<std::string> strings(got.begin(), got.end());
    EXPECT_EQ(strings, c.want) << "text \"" << c.text << "\"";
  }
}

TEST(SplitLines, LinesWithoutTheirEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      // A carriage return inside a line stays; one at its end goes.
      {"a\rb\r", {"a\rb"}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.want) << "text \"" << c.text << "\"";
  }
}

TEST(Split, EveryPieceEmptyOnesIncluded) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},      {"ID=debian", {"ID", "debian"}}, {"a==b", {"a", "", "b"}},
      {"=", {"", ""}}, {"KEY=", {"KEY", ""}},           {"no separator", {"no separator"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.text, '='), c.want) << "text \"" << c.text << "\"";
  }
}

TEST(AsciiLower, LowersAsciiCapitalsOnly) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"Agent_Token", "agent_token"},
      {"SKIP_CPU=1", "skip_cpu=1"},
      {"@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"\u00c0LMALINUX", "\u00c0lmalinux"},
      {"\xc0\xff", "\xc0\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.text), c.want) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace quorvane::platform
