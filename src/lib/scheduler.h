// One report cycle: run the collectors in their fixed order, build
// the report, log it with DEBUG, and post it to the report server. Every
// failure of the cycle is logged; nothing is retried or carried over into
// the next cycle. The cycle tells its caller only how the upload went, for
// the service manager's status line.
//
// The cycle is split so that tests can run it on fakes: startCycle takes
// the platform (logger, HTTP client) and the collectors; collectMetrics and
// sendReport are its two halves.
#pragma once

#include <functional>
#include <string>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "lib/core/types.h"
#include "lib/upload_outcome.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace quorvane {

// A collector: takes its reading and hands its record to the cycle with
// Deliver (lib/channels/create.h), which puts exactly one record into the
// channel and then signals the counter once.
template <class T>
using Collector = std::function<void(const Config&, Channel<T>&, WaitGroup&)>;

// The collectors of a cycle, one per reading.
struct Collectors {
  Collector<CpuUsage> GetCpuUsage;
  Collector<MemoryUsage> GetMemoryInfo;
  Collector<DiskUsage> GetDiskInfo;
  Collector<Uptime> GetServerUptime;
  Collector<ServiceStatus> GetServiceStatus;
  Collector<System> GetSystemInfo;
  Collector<WebsiteSizes> GetWebsiteSizes;
  Collector<GitAutoCompleteDirectories> GetGitAutoCompleteDirectories;
  Collector<Database> GetDatabasesSize;
  Collector<LogsDirectories> GetLogSizes;
  Collector<BackupsCache> GetBackupsInfo;
  Collector<DatabaseSizesOnDisk> GetDatabaseSizesOnDisk;
};

// The agent's own collectors: the named functions of lib/core
// (GetCpuUsage, GetMemoryInfo, ... GetDatabaseSizesOnDisk), each taking its
// reading on the real machine and the local MySQL server.
Collectors RealCollectors();

// The same readings on the platform p, the schema sizes from the
// MySQL server at db, handed on by the same Deliver. The fault-matrix test
// and the benchmark run them on their own platform and server.
Collectors CollectorsOn(const platform::Platform& p, const platform::MySqlEndpoint& db);

// Runs one report cycle on the real platform with the real collectors.
UploadOutcome Start(const Config& cfg);

// One report cycle: collectMetrics, encode, sendReport.
UploadOutcome startCycle(const Config& cfg, const platform::Platform& p,
                         const Collectors& collectors);

// Runs the CPU collector alone under a counter of its own and waits for it,
// then the others one after another (memory, disk, uptime, services,
// system, websites, autocomplete, databases, logs, backups cache, database
// directories) under a second counter, set beforehand to their number, and
// builds the report from the records as received.
Metrics collectMetrics(const Config& cfg, const Collectors& collectors);

// Logs the report in pieces of 1024 characters when DEBUG is true and posts
// it to API_URL with "Content-Type: application/json" and "X-Agent-Token",
// within 10 seconds. A report that could not be encoded is logged as such
// and not sent. With DEBUG, the answer's status is logged.
UploadOutcome sendReport(const Config& cfg, const platform::Platform& p,
                         platform::Result<std::string> report);

}  // namespace quorvane
