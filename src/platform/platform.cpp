#include "platform/platform.h"

namespace quorvane::platform {

Platform Real() {
  return Platform{&StandardLogger(), &RealCommandRunner(), &RealHostMetrics(),
                  &RealHttpClient()};
}

}  // namespace quorvane::platform
