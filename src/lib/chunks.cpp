#include "lib/chunks.h"

namespace quorvane {
namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at s[i], or 1 when the byte there does
// not begin a valid one (a stray continuation byte, a lead byte without
// its continuation bytes, an overlong form, a surrogate, beyond U+10FFFF).
size_t CharLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  // The range the second byte must fall in depends on the lead byte.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t length;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 1;
  }
  if (at(1) < lo || at(1) > hi) return 1;
  for (size_t k = 2; k < length; ++k) {
    if (!Continuation(at(k))) return 1;
  }
  return length;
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
