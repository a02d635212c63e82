// The configuration file's bytes turned into lines: a leading UTF-8
// byte-order mark is dropped, a file opening with a UTF-16 byte-order mark
// (either byte order) is decoded to UTF-8 first, and the text is cut at
// line feeds, carriage returns and CR LF pairs. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quorvane {

// The longest physical line, in bytes before its line end.
inline constexpr std::size_t kMaxDotenvLineBytes = 65535;
// The longest value once its references are replaced: as long as a line
// may be, where a URL, a path or a token needs a few hundred bytes. A
// value may name an earlier key, so without a bound 15 lines of
// A=$A$A$A$A would ask for gigabytes.
inline constexpr std::size_t kMaxDotenvValueBytes = kMaxDotenvLineBytes;
// All the values of one file together, as their lines produce them (a
// key set twice counts twice, so the work is bounded too): sixteen values
// of the longest kind, where a configuration holds twenty short ones.
inline constexpr std::size_t kMaxDotenvExpandedBytes = 1 << 20;

// The file's text as UTF-8 without a byte-order mark. UTF-16 input that
// is not well formed (a lone surrogate, an odd last byte) decodes to
// U+FFFD for each faulty unit.
std::string DotenvTextToUtf8(std::string_view bytes);

// The physical lines of text, line ends removed; the views point into
// text. A line end at the very end of text opens no further line. Fails
// ("line N is too long ...") when a line exceeds kMaxDotenvLineBytes.
platform::Result<std::vector<std::string_view>> SplitDotenvLines(std::string_view text);

}  // namespace quorvane
