/*
 * Runs Chunks over one table of inputs and compares the byte size of each piece, then joins the
 * pieces and compares them with the input. Together the two checks fix every cut, without the
 * table spelling out long pieces.
 */
#include "lib/chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
namespace {

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<size_t> Sizes(const std::vector<std::string>& pieces) {
  std::vector<size_t> sizes;
  for (const std::string& p : pieces) sizes.push_back(p.size());
  return sizes;
}

TEST(Chunks, PiecesAtTheBoundaries) {
  const std::string two = "\xc3\xa9";  // é, two bytes
  struct Case {
    const char* name;
    // Literals with "a" or "b" after a \x escape are split in two, because those letters would
    // otherwise be read as further hexadecimal digits.
    std::string s;
    size_t chunk;
    // Counted in bytes, while chunk counts characters: 1023 "a" plus one two-byte character fill a
    // piece of 1024 characters with 1025 bytes.
    std::vector<size_t> want_bytes;
  } cases[] = {
      {"empty", "", 1024, {}},
      {"one ASCII char", "x", 1024, {1}},
      {"1024 ASCII", Repeat("a", 1024), 1024, {1024}},
      {"1025 ASCII", Repeat("a", 1025), 1024, {1024, 1}},
      {"2048 ASCII: no empty third piece", Repeat("a", 2048), 1024, {1024, 1024}},
      {"3000 ASCII", Repeat("a", 3000), 1024, {1024, 1024, 952}},
      {"1024 two-byte chars are one piece", Repeat(two, 1024), 1024, {2048}},
      {"two-byte char as the 1025th", Repeat("a", 1024) + two, 1024, {1024, 2}},
      {"two-byte char straddling byte 1024", Repeat("a", 1023) + two + "b", 1024, {1025, 1}},
      {"four-byte chars", Repeat("\xf0\x9f\x98\x80", 3), 2, {8, 4}},
      // Invalid bytes count one each.
      {"stray bytes", "\xff\xfe\x80\xbf", 3, {3, 1}},
      {"lead byte cut short",
       "\xe2\x82"
       "ab",
       2,
       {2, 2}},
      {"lead byte cut short at the end", "ab\xe2\x82", 3, {3, 1}},
      {"overlong form",
       "\xc0\xaf"
       "a",
       2,
       {2, 1}},
      {"surrogate", "\xed\xa0\x80", 2, {2, 1}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 3, {3, 1}},
      {"valid three-byte char",
       "a\xe2\x82\xac"
       "b",
       2,
       {4, 1}},
      {"chunk of one", "ab" + two, 1, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces = Chunks(c.s, c.chunk);
    EXPECT_EQ(Sizes(pieces), c.want_bytes) << c.name;
    std::string joined;
    for (const std::string& p : pieces) {
      EXPECT_FALSE(p.empty()) << c.name;
      joined += p;
    }
    // For the empty input there are no pieces, so joined stays empty and still matches.
    EXPECT_EQ(joined, c.s) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
