#include "lib/chunks.h"

#include <algorithm>

#include "platform/utf8.h"

namespace quorvane {
namespace {

// The length of the character at s[i], or 1 when the byte there does not
// begin a well-formed one: each stray byte counts as a character.
size_t CharLength(std::string_view s, size_t i) {
  return std::max<size_t>(1, platform::Utf8SequenceLength(s.substr(i)));
}

}  // namespace

std::vector<std::string> Chunks(std::string_view s, size_t chunkSize) {
  std::vector<std::string> pieces;
  if (s.empty()) return pieces;
  // No more bytes than chunkSize cannot be more characters than that.
  if (s.size() <= chunkSize) {
    pieces.emplace_back(s);
    return pieces;
  }
  size_t start = 0;
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) {
    if (count == chunkSize) {
      pieces.emplace_back(s.substr(start, i - start));
      start = i;
      count = 0;
    }
    ++count;
  }
  pieces.emplace_back(s.substr(start));
  return pieces;
}

}  // namespace quorvane
