// Reading numbers and words out of program output (du's lines): an
// unsigned 64-bit decimal parser that accepts digits only, and a splitter
// that cuts text at runs of white space. Neither allocates more than the
// list of pieces, and neither ever fails the caller: a bad number comes
// back as an error value whose text quotes the field.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

// The value of field read as an unsigned decimal number: one or more ASCII
// digits, no sign, no separators, no white space, at most
// 18446744073709551615. On failure the error reads
// `parsing "FIELD": invalid syntax` or `parsing "FIELD": value out of range`
// (bytes that would not print are shown as \xNN) and the value is 0.
Result<uint64_t> ParseUint64(std::string_view field);

// The pieces of text between runs of white space, in order; white space at
// either end yields no empty piece, and a text of nothing but white space
// yields none. White space is space, \t, \n, \v, \f and \r; when the text
// holds any non-ASCII byte, the Unicode white-space characters (U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// count too. The pieces point into text.
std::vector<std::string_view> SplitWhiteSpace(std::string_view text);

}  // namespace quorvane::platform
