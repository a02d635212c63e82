// UTF-8, checked strictly: the one place that knows which byte sequences
// are well-formed (no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short) and how a code point is written.
// Callers decide what to do with the bytes that are not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::platform {

// A code point read from the front of a text, with the number of bytes it
// took; length 0 (and code_point 0) when the text does not begin with a
// well-formed sequence, or is empty.
struct Utf8Char {
  char32_t code_point = 0;
  size_t length = 0;
};

// The character at the front of text; see Utf8Char for the failure form.
Utf8Char DecodeUtf8(std::string_view text);

// The length of the well-formed sequence at the front of text (1 to 4), or
// 0 when there is none.
inline size_t Utf8SequenceLength(std::string_view text) { return DecodeUtf8(text).length; }

// Appends code_point as UTF-8. REQUIRES: code_point <= U+10FFFF and not a
// surrogate.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace quorvane::platform
