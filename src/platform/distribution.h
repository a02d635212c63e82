// Which Linux distribution the machine runs, as a short platform name
// (ubuntu, debian, centos, rocky, ...), decided by the distribution files
// under the /etc directory and, when they leave it open, by the
// distribution id from lsb-release or the lsb_release program. Never
// fails: what cannot be read simply does not decide.
#pragma once

#include <string>

#include "platform/command_runner.h"

namespace quorvane::platform {

struct DistributionSources {
  std::string etc_dir = "/etc";
  std::string lsb_release_program = "/usr/bin/lsb_release";
  std::string raspi_config = "/usr/bin/raspi-config";
  CommandRunner* runner = nullptr;  // runs lsb_release (3 s limit)
};

// The platform name; empty when nothing decides it.
std::string PlatformName(const DistributionSources& sources);

}  // namespace quorvane::platform
