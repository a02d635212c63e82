// Reading numbers out of program output and kernel files: an unsigned
// 64-bit decimal parser that accepts digits only, and a parser of finite
// decimal fractions. They never fail the caller: a bad number comes back
// as an error value whose text quotes the field.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace quorvane::platform {

// The value of field read as an unsigned decimal number: one or more ASCII
// digits, no sign, no separators, no white space, at most
// 18446744073709551615. On failure the error reads
// `parsing "FIELD": invalid syntax` or `parsing "FIELD": value out of range`
// (the field quoted by Quoted, so control bytes show escaped) and the value
// is 0.
Result<uint64_t> ParseUint64(std::string_view field);

// The value of field read as a finite decimal number, the whole field: an
// optional minus sign, digits with an optional point, an optional
// exponent; no plus sign, no white space. "nan" and "inf" are refused, as
// no count or duration of the kernel is one and either would spoil every
// figure computed from it. On failure the error reads
// `parsing "FIELD": invalid syntax` or `parsing "FIELD": value out of range`
// and the value is 0.
Result<double> ParseDouble(std::string_view field);

}  // namespace quorvane::platform
