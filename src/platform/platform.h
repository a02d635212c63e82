// The parts of the machine that the collectors and the report cycle reach
// through an interface, in one bundle, so that a test can swap one part and
// keep the others real: the log, the command runner, the host metrics
// (/proc and the distribution files), the HTTP client, the MySQL client,
// and the owner of the watched work (the children that read the hosted
// content, watched_work.h), which a test makes of its own.
//
// The file system is not in the bundle. The collectors call it directly:
// the disk reading calls Statfs (statfs.h), the log and database-directory
// readings list and stat entries (filesystem.h) and add up trees
// (tree_walk.h), and the autocomplete reading lists levels through
// lib/tools. A fake would only restate those calls; the tests build real
// trees in temporary directories and point the readings at them.
#pragma once

#include "platform/host_metrics.h"
#include "platform/http_client.h"
#include "platform/logger.h"
#include "platform/mysql_client.h"
#include "platform/watched/command_runner.h"
#include "platform/watched/watched_work.h"

namespace quorvane::platform {

// No member has a default: every Platform names all six parts (the build
// rejects one left out), and a test passes null for a part its reading never
// touches.
struct Platform {
  Logger* log;
  CommandRunner* runner;
  HostMetrics* host;
  HttpClient* http;
  MySqlClient* mysql;
  WatchedWork* watched;
};

// The real machine: standard error, posix_spawn, /proc, libcurl, the
// agent's own MySQL client, the agent's one owner of watched work.
Platform Real();

}  // namespace quorvane::platform
