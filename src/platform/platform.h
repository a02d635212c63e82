// Everything the collectors and the report cycle ask of the machine, in one
// bundle, so that a test can swap one part and keep the others real.
#pragma once

#include "platform/command_runner.h"
#include "platform/host_metrics.h"
#include "platform/http_client.h"
#include "platform/logger.h"

namespace quorvane::platform {

struct Platform {
  Logger* log;
  CommandRunner* runner;
  HostMetrics* host;
  HttpClient* http;
};

// The real machine: standard error, posix_spawn, /proc, libcurl.
Platform Real();

}  // namespace quorvane::platform
