/*
 * Builds the text of error messages: the system's wording for an errno, a quoted form of arbitrary
 * bytes, and the "op path: reason" line that Error::Sys puts together from the first.
 */
#include "platform/error.h"

#include <cctype>
#include <cstring>

namespace quorvane::platform {

// Only the first letter is lowered, so the text reads on after a prefix and names inside it keep
// their capitals.
std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string Quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // as unsigned they go through unchanged, which keeps UTF-8 readable.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // An escape byte, 0x1b, becomes the four characters \x1b.
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// For "open", "/etc/x" and ENOENT the message is "open /etc/x: no such file or directory" in the C
// locale.
Error Error::Sys(std::string_view op, std::string_view path, int errnum) {
  std::string m;
  m.reserve(op.size() + path.size() + 40);
  m.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  return Error(std::move(m));
}

}  // namespace quorvane::platform
