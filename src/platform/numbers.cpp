#include "platform/numbers.h"

#include <string>

#include "platform/utf8.h"

namespace quorvane::platform {
namespace {

// The field between double quotes, with quotes, backslashes and bytes that
// would not print escaped, so an error line stays one readable line.
std::string Quote(std::string_view field) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : field) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Error ParseError(std::string_view field, const char* reason) {
  return Error("parsing " + Quote(field) + ": " + reason);
}

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the UTF-8 encoded white-space character at the front of s, or
// 0 when s does not start with one. Only well-formed sequences count; a
// stray byte is an ordinary (non-space) character.
size_t UnicodeSpaceLength(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(static_cast<unsigned char>(s[0]))) return 1;
  Utf8Char c = DecodeUtf8(s);
  return c.length > 0 && IsUnicodeSpace(c.code_point) ? c.length : 0;
}

}  // namespace

Result<uint64_t> ParseUint64(std::string_view field) {
  if (field.empty()) return {0, ParseError(field, "invalid syntax")};
  uint64_t value = 0;
  bool overflow = false;
  for (char c : field) {
    if (c < '0' || c > '9') return {0, ParseError(field, "invalid syntax")};
    auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  // Syntax is checked over the whole field first, as "1e99999999999999999999"
  // is a bad number rather than a big one.
  if (overflow) return {0, ParseError(field, "value out of range")};
  return {value, {}};
}

std::vector<std::string_view> SplitWhiteSpace(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  auto space_at = [&](size_t i) -> size_t {
    if (ascii) return IsAsciiSpace(static_cast<unsigned char>(text[i])) ? 1 : 0;
    return UnicodeSpaceLength(text.substr(i));
  };

  std::vector<std::string_view> fields;
  size_t start = 0;
  bool in_field = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = space_at(i);
    if (n > 0) {
      if (in_field) fields.push_back(text.substr(start, i - start));
      in_field = false;
      i += n;
    } else {
      if (!in_field) start = i;
      in_field = true;
      ++i;
    }
  }
  if (in_field) fields.push_back(text.substr(start));
  return fields;
}

}  // namespace quorvane::platform
