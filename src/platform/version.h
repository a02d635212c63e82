// The agent's own version, as the build was told it (the package's).
#pragma once

#include <string_view>

namespace quorvane::platform {

std::string_view AgentVersion();

}  // namespace quorvane::platform
