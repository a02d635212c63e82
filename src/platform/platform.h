// Everything the collectors and the report cycle ask of the machine, in one
// bundle, so that a test can swap one part and keep the others real.
#pragma once

#include "platform/command_runner.h"
#include "platform/host_metrics.h"
#include "platform/http_client.h"
#include "platform/logger.h"
#include "platform/mysql_client.h"

namespace quorvane::platform {

struct Platform {
  Logger* log;
  CommandRunner* runner;
  HostMetrics* host;
  HttpClient* http;
  MySqlClient* mysql = &RealMySqlClient();
};

// The real machine: standard error, posix_spawn, /proc, libcurl, the
// agent's own MySQL client.
Platform Real();

}  // namespace quorvane::platform
