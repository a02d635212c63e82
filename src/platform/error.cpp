#include "platform/error.h"

#include <cctype>
#include <cstring>

namespace quorvane::platform {

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error Error::Sys(std::string_view op, std::string_view path, int errnum) {
  std::string m;
  m.reserve(op.size() + path.size() + 40);
  m.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  return Error(std::move(m));
}

}  // namespace quorvane::platform
