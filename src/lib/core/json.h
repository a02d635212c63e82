// The report's JSON form, written by hand because the report server takes
// the bytes exactly as sent: member order, map keys in byte order, the
// escapes and the number forms are all fixed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/core/types.h"
#include "platform/error.h"

namespace quorvane {

// The compact JSON text of the report; fails (with no bytes) only when one
// of the three percentages is NaN or infinite.
platform::Result<std::string> EncodeMetrics(const Metrics& metrics);

// The bytes one folder of the listing adds to the report at most: its
// member with the path's escapes, and the comma before it.
size_t EncodedFolderSize(std::string_view path);

}  // namespace quorvane
