// Small text helpers shared by the parsers: ASCII white space, trimming,
// splitting into lines, at a separator or at white space, and ASCII
// lower-casing. They never allocate more than their result, and never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// True for the ASCII white space: space, \t, \n, \v, \f and \r.
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// text without ASCII white space at either end.
std::string_view TrimSpace(std::string_view text);

// text without ASCII white space at its end.
std::string_view TrimSpaceRight(std::string_view text);

// The pieces of text between runs of white space, in order; white space at
// either end yields no empty piece, and a text of nothing but white space
// yields none. White space is the ASCII white space; when the text holds
// any non-ASCII byte, the Unicode white-space characters (U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) count
// too. The pieces point into text.
std::vector<std::string_view> SplitWhiteSpace(std::string_view text);

// The lines of text, without their line feeds and without a carriage return
// at their end; no empty last line for text that ends in a line feed.
std::vector<std::string> SplitLines(std::string_view text);

// The pieces of text between the separator, empty pieces included, as
// splitting "a==b" at '=' gives "a", "", "b".
std::vector<std::string> Split(std::string_view text, char separator);

// text with the ASCII capitals A to Z lowered; every other byte as it is.
std::string AsciiLower(std::string_view text);

}  // namespace quorvane::platform
