// Reading the configuration file: its whole content in one go. The
// descriptor is close-on-exec and closed before returning.
#pragma once

#include <string>

#include "platform/error.h"

namespace quorvane {

// The bytes of the file at path. Fails with "open PATH: reason" or
// "read PATH: reason" (for example "open /x: no such file or directory").
platform::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace quorvane
