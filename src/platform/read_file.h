// Reads small files whole: the kernel's process-information files and the
// distribution files under /etc. Descriptors are opened close-on-exec and
// closed before returning.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace quorvane::platform {

// The whole content of path. Fails with "open PATH: reason" or
// "read PATH: reason"; what was read before a read failure is kept.
Result<std::string> ReadFile(const std::string& path);

// The whole content of path when it is a regular file of at most max_bytes,
// for files that anyone may have put in place of the expected one. It is
// opened without blocking, so a FIFO or a device never holds the caller,
// and read only when it is a regular file; never more than max_bytes + 1
// bytes are read, so a file that keeps growing cannot exhaust memory.
// Fails with "open PATH: reason", "read PATH: reason", "read PATH: not a
// regular file" or "read PATH: larger than N bytes"; on failure the value
// is empty.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes);

// The rest of the open file fd (named path in errors), at most max_bytes:
// never more than max_bytes + 1 bytes are read. Fails with "read PATH:
// reason" or "read PATH: larger than N bytes", the value then empty.
Result<std::string> ReadAtMost(int fd, const std::string& path, size_t max_bytes);

}  // namespace quorvane::platform
