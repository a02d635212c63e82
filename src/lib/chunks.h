// The splitter that cuts the report into log lines of a fixed number of
// characters. It lives apart from the report cycle, which is its only user,
// so that it builds and is fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Splits s into consecutive pieces of at most chunkSize characters (UTF-8
// code points; a byte that does not begin a valid sequence counts as one),
// never splitting a character. Every piece but the last holds exactly
// chunkSize characters; an empty s gives no piece.
// REQUIRES: chunkSize >= 1
std::vector<std::string> Chunks(std::string_view s, size_t chunkSize);

}  // namespace quorvane
