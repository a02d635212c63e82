/*
 * Runs DecodeUtf8 over a table of good and bad sequences, then sends code points through
 * AppendUtf8 and back. The fixed euro bytes at the end tie the writer to the encoding itself,
 * since a round trip alone would still pass if both directions shared an error.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

TEST(DecodeUtf8, WellFormedSequencesOnly) {
  struct Case {
    const char* name;
    std::string text;
    // Also 0 on failure, so only the length tells a decoded NUL (0, 1) from a rejected sequence
    // (0, 0).
    char32_t code_point;
    size_t length;  // 0: not a well-formed sequence
  } cases[] = {
      {"empty", "", 0, 0},
      {"ASCII", "a", U'a', 1},
      {"NUL", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xc3\xa9", U'\u00e9', 2},
      {"three bytes", "\xe2\x82\xac", U'\u20ac', 3},
      {"four bytes", "\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"reads the front only", "\xc3\xa9xyz", U'\u00e9', 2},
      {"smallest two-byte", "\xc2\x80", 0x80, 2},
      {"largest", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"last before surrogates", "\xed\x9f\xbf", 0xD7FF, 3},
      {"stray continuation", "\x80", 0, 0},
      {"invalid lead byte", "\xff", 0, 0},
      {"lead byte cut short", "\xe2\x82", 0, 0},
      {"lead byte then ASCII",
       "\xe2\x82"
       "a",
       0, 0},
      {"overlong two-byte", "\xc0\xaf", 0, 0},
      {"overlong three-byte", "\xe0\x80\xa0", 0, 0},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xf5\x80\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    Utf8Char got = DecodeUtf8(c.text);
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.code_point, c.code_point) << c.name;
    EXPECT_EQ(Utf8SequenceLength(c.text), c.length) << c.name;
  }
}

TEST(AppendUtf8, WritesWhatDecodeReads) {
  // Includes both sides of each change in length (7F/80, 7FF/800, FFFF/10000) and of the surrogate
  // gap (D7FF/E000).
  for (char32_t cp : {U'\0', U'a', U'\x7f', U'\x80', U'\u00e9', U'\u07ff', U'\u0800', U'\u20ac',
                      U'\ud7ff', U'\ue000', U'\ufffd', U'\uffff', U'\U00010000', U'\U0010FFFF'}) {
    // Text already in the string must survive the append; substr(1) and size() - 1 leave it out of
    // the comparison.
    std::string out = "x";
    AppendUtf8(out, cp);
    Utf8Char back = DecodeUtf8(std::string_view(out).substr(1));
    EXPECT_EQ(back.code_point, cp) << std::hex << static_cast<uint32_t>(cp);
    EXPECT_EQ(back.length, out.size() - 1) << std::hex << static_cast<uint32_t>(cp);
  }
  std::string euro;
  // 0x20AC splits into 4, 6 and 6 bits: 2, 02 and 2C, giving E2, 82 and AC.
  AppendUtf8(euro, U'\u20ac');
  EXPECT_EQ(euro, "\xe2\x82\xac");
}

}  // namespace
}  // namespace quorvane::platform
