#include "platform/utf8.h"

namespace quorvane::platform {

Utf8Char DecodeUtf8(std::string_view text) {
  auto at = [&](size_t k) -> unsigned char {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
  };
  const unsigned char b0 = at(0);
  if (text.empty()) return {};
  if (b0 < 0x80) return {b0, 1};
  // The range the second byte must fall in depends on the lead byte; the
  // narrowed ranges are what rules out overlong forms, surrogates and code
  // points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t length;
  char32_t code_point;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code_point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code_point = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code_point = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  if (at(1) < lo || at(1) > hi) return {};
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = at(k);
    if (b < 0x80 || b > 0xBF) return {};  // also a sequence cut short
    code_point = code_point << 6 | (b & 0x3F);
  }
  return {code_point, length};
}

void AppendUtf8(std::string& out, char32_t code_point) {
  auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (code_point < 0x80) {
    out += byte(code_point);
  } else if (code_point < 0x800) {
    out += byte(0xC0 | (code_point >> 6));
    out += byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += byte(0xE0 | (code_point >> 12));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  } else {
    out += byte(0xF0 | (code_point >> 18));
    out += byte(0x80 | ((code_point >> 12) & 0x3F));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace quorvane::platform
