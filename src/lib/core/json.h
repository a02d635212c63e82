// The report's JSON form, written by hand because the report server takes
// the bytes exactly as sent: member order, map keys in byte order, the
// escapes and the number forms are all fixed.
#pragma once

#include <string>

#include "lib/core/types.h"
#include "platform/error.h"

namespace quorvane {

// The compact JSON text of the report; fails (with no bytes) only when one
// of the three percentages is NaN or infinite.
platform::Result<std::string> EncodeMetrics(const Metrics& metrics);

}  // namespace quorvane
