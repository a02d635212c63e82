// Reads small files whole: the kernel's process-information files and the
// distribution files under /etc. Descriptors are opened close-on-exec and
// closed before returning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

// The whole content of path. Fails with "open PATH: reason" or
// "read PATH: reason"; what was read before a read failure is kept.
Result<std::string> ReadFile(const std::string& path);

// The lines of text, without their line feeds and without a carriage return
// before one; no empty last line for text that ends in a line feed.
std::vector<std::string> SplitLines(std::string_view text);

// The pieces of text between the separator, empty pieces included, as
// splitting "a==b" at '=' gives "a", "", "b".
std::vector<std::string> Split(std::string_view text, char separator);

// text without white space at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace quorvane::platform
