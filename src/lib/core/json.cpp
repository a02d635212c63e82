#include "lib/core/json.h"

namespace quorvane {

platform::Result<std::string> EncodeMetrics(const Metrics& metrics) {
  (void)metrics;
  return {{}, platform::Error("the report encoder is not in place yet")};
}

}  // namespace quorvane
