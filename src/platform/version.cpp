/*
 * Returns the build's QUORVANE_VERSION macro as a string view.
 */
#include "platform/version.h"

namespace quorvane::platform {

std::string_view AgentVersion() { return QUORVANE_VERSION; }

}  // namespace quorvane::platform
