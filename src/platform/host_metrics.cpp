#include "platform/host_metrics.h"

namespace quorvane::platform {
namespace {

// Placeholder until the real provider lands.
class UnavailableHostMetrics : public HostMetrics {
 public:
  Result<std::vector<double>> CpuPercent(std::chrono::nanoseconds) override {
    return {{}, Error("no host metrics")};
  }
  Result<uint64_t> Uptime() override { return {0, Error("no host metrics")}; }
};

}  // namespace

HostMetrics& RealHostMetrics() {
  static UnavailableHostMetrics metrics;
  return metrics;
}

}  // namespace quorvane::platform
