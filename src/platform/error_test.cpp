/*
 * Pins the exact wording of quoted text and of system errors, because both go into log lines as
 * they are.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace quorvane::platform {
namespace {

TEST(Quoted, EscapesWhatWouldBreakTheLine) {
  struct Case {
    // A std::string, not a C string, so that the case starting with a NUL byte keeps all five of
    // its bytes.
    std::string text;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"12x", R"("12x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Bytes from 0x80 up, valid UTF-8 or not, pass as they are.
      {"caf\u00e9 \xff", "\"caf\u00e9 \xff\""},
      {"http://h/a b", R"("http://h/a b")"},
  };
  for (const Case& c : cases) {
    // The escaped form labels a failure, as the raw text may hold control bytes.
    EXPECT_EQ(Quoted(c.text), c.want) << "text " << c.want;
  }
}

TEST(Error, SysNamesTheCallThePathAndTheReason) {
  Error e = Error::Sys("open", "/x", ENOENT);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "open /x: no such file or directory");
  EXPECT_TRUE(Error().ok());
}

}  // namespace
}  // namespace quorvane::platform
