#include "lib/scheduler.h"

namespace quorvane {

void Start(const Config& cfg) { (void)cfg; }

std::vector<std::string> Chunks(std::string_view s, size_t chunkSize) {
  (void)chunkSize;
  if (s.empty()) return {};
  return {std::string(s)};
}

}  // namespace quorvane
