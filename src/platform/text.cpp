/*
 * Cuts text by moving string views over it, and copies only where the result is made of strings.
 * Trimming and SplitWhiteSpace return views, so the caller's text must outlive them; SplitLines,
 * Split and AsciiLower return their own copies. Only SplitWhiteSpace knows Unicode white space,
 * through the UTF-8 decoder, and trimming stays with ASCII.
 */
#include "platform/text.h"

#include "platform/utf8.h"

namespace quorvane::platform {
namespace {

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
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
  if (IsAsciiSpace(s[0])) return 1;
  Utf8Char c = DecodeUtf8(s);
  return c.length > 0 && IsUnicodeSpace(c.code_point) ? c.length : 0;
}

}  // namespace

std::string_view TrimSpaceRight(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  return TrimSpaceRight(text);
}

std::vector<std::string_view> SplitWhiteSpace(std::string_view text) {
  // One pass decides for the whole text, so pure ASCII input never reaches the decoder.
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  auto space_at = [&](size_t i) -> size_t {
    if (ascii) return IsAsciiSpace(text[i]) ? 1 : 0;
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
      // Advancing one byte is enough even inside a multi-byte character, since a continuation byte
      // alone is not well-formed and so never counts as a space.
      ++i;
    }
  }
  if (in_field) fields.push_back(text.substr(start));
  return fields;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only one carriage return goes: "a\r\r\n" keeps its first. Blank lines stay as empty strings,
    // so "a\n\nb" gives three lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    // The last piece is stored before this test, so empty text gives one empty piece and "a="
    // gives "a" and "".
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Comparing with the letters directly keeps the result independent of the locale and leaves
    // UTF-8 bytes intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quorvane::platform
