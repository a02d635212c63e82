// Which Linux distribution the machine runs, as a short platform name
// (ubuntu, debian, centos, rocky, ...), decided by the distribution files
// under the /etc directory and, when they leave it open, by the
// distribution id from lsb-release or the lsb_release program. Never
// fails: what cannot be read simply does not decide.
#pragma once

#include <chrono>
#include <string>

#include "platform/watched/command_runner.h"

namespace quorvane::platform {

// Where the two programs that tell a distribution apart are installed.
inline constexpr const char* kLsbReleaseProgram = "/usr/bin/lsb_release";
inline constexpr const char* kRaspiConfigProgram = "/usr/bin/raspi-config";
// How long lsb_release may run before it is ended and decides nothing.
inline constexpr std::chrono::milliseconds kLsbReleaseLimit{3000};

struct DistributionSources {
  std::string etc_dir = "/etc";
  std::string lsb_release_program = kLsbReleaseProgram;
  std::string raspi_config = kRaspiConfigProgram;
  CommandRunner* runner = nullptr;  // runs lsb_release (kLsbReleaseLimit)
};

// The platform name; empty when nothing decides it.
std::string PlatformName(const DistributionSources& sources);

}  // namespace quorvane::platform
