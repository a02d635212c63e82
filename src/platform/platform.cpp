/*
 * Fills the bundle with pointers to the real parts; copies of it share them.
 */
#include "platform/platform.h"

namespace quorvane::platform {

Platform Real() {
  return Platform{&StandardLogger(), &RealCommandRunner(), &RealHostMetrics(),
                  &RealHttpClient(), &RealMySqlClient(),   &RealWatchedWork()};
}

}  // namespace quorvane::platform
