#include "lib/scheduler.h"

#include <chrono>
#include <utility>

#include "lib/chunks.h"
#include "lib/core/backups_cache.h"
#include "lib/core/cpu.h"
#include "lib/core/database.h"
#include "lib/core/database_sizes_on_disk.h"
#include "lib/core/disk.h"
#include "lib/core/git_autocomplete.h"
#include "lib/core/json.h"
#include "lib/core/logs.h"
#include "lib/core/memory.h"
#include "lib/core/service_status.h"
#include "lib/core/system.h"
#include "lib/core/uptime.h"
#include "lib/core/website_size.h"
#include "platform/heap.h"

namespace quorvane {
namespace {

constexpr size_t kLogPieceSize = 1024;
constexpr std::chrono::milliseconds kUploadTimeLimit{10000};

template <class T>
void Deliver(Channel<T>& out, WaitGroup& wg, T record) {
  out.Put(std::move(record));
  wg.Done();
}

}  // namespace

Collectors CollectorsOn(const platform::Platform& p, const platform::MySqlEndpoint& db) {
  return Collectors{
      [p](const Config& c, Channel<CpuUsage>& o, WaitGroup& w) { Deliver(o, w, cpuUsage(c, p)); },
      [p](const Config& c, Channel<MemoryUsage>& o, WaitGroup& w) {
        Deliver(o, w, memoryInfo(c, p));
      },
      [p](const Config& c, Channel<DiskUsage>& o, WaitGroup& w) { Deliver(o, w, diskInfo(c, p)); },
      [p](const Config& c, Channel<Uptime>& o, WaitGroup& w) { Deliver(o, w, serverUptime(c, p)); },
      [p](const Config& c, Channel<ServiceStatus>& o, WaitGroup& w) {
        Deliver(o, w, serviceStatus(c, p));
      },
      [p](const Config& c, Channel<System>& o, WaitGroup& w) { Deliver(o, w, systemInfo(c, p)); },
      [p](const Config& c, Channel<WebsiteSizes>& o, WaitGroup& w) {
        Deliver(o, w, websiteSizes(c, p));
      },
      [p](const Config& c, Channel<GitAutoCompleteDirectories>& o, WaitGroup& w) {
        Deliver(o, w, gitAutoCompleteDirectories(c, p));
      },
      // The reading hands its record over before it closes the connection.
      [p, db](const Config& c, Channel<Database>& o, WaitGroup& w) {
        databasesSize(c, p, db, [&](Database record) { Deliver(o, w, std::move(record)); });
      },
      [p](const Config& c, Channel<LogsDirectories>& o, WaitGroup& w) {
        Deliver(o, w, logSizes(c, p));
      },
      [p](const Config& c, Channel<BackupsCache>& o, WaitGroup& w) {
        Deliver(o, w, backupsInfo(c, p));
      },
      [p](const Config& c, Channel<DatabaseSizesOnDisk>& o, WaitGroup& w) {
        Deliver(o, w, databaseSizesOnDisk(c, p));
      },
  };
}

Collectors RealCollectors() { return CollectorsOn(platform::Real(), platform::MySqlEndpoint{}); }

Metrics collectMetrics(const Config& cfg, const Collectors& c) {
  std::unique_ptr<Channels> ch = NewChannels();

  // The CPU reading samples for seconds; it runs alone, before the rest.
  WaitGroup cpuWg;
  cpuWg.Add(1);
  c.GetCpuUsage(cfg, ch->CpuChannel, cpuWg);
  cpuWg.Wait();

  WaitGroup wg;
  wg.Add(11);
  c.GetMemoryInfo(cfg, ch->MemoryChannel, wg);
  c.GetDiskInfo(cfg, ch->DiskChannel, wg);
  c.GetServerUptime(cfg, ch->UptimeChannel, wg);
  c.GetServiceStatus(cfg, ch->ServiceStatusChannel, wg);
  c.GetSystemInfo(cfg, ch->SystemChannel, wg);
  c.GetWebsiteSizes(cfg, ch->WebsiteSizesChannel, wg);
  c.GetGitAutoCompleteDirectories(cfg, ch->GitAutoCompleteDirectoriesChannel, wg);
  c.GetDatabasesSize(cfg, ch->DatabasesChannel, wg);
  c.GetLogSizes(cfg, ch->LogsChannel, wg);
  c.GetBackupsInfo(cfg, ch->BackupsCacheChannel, wg);
  c.GetDatabaseSizesOnDisk(cfg, ch->DatabaseSizesOnDiskChannel, wg);
  wg.Wait();

  Metrics m;
  m.Cpu = ch->CpuChannel.Take();
  m.Memory = ch->MemoryChannel.Take();
  m.Disk = ch->DiskChannel.Take();
  m.Uptime = ch->UptimeChannel.Take();
  m.ServiceStatus = ch->ServiceStatusChannel.Take();
  m.System = ch->SystemChannel.Take();
  m.WebsiteSizes = ch->WebsiteSizesChannel.Take().Dirs;
  m.GitAutoCompleteDirectories = ch->GitAutoCompleteDirectoriesChannel.Take();
  m.Databases = ch->DatabasesChannel.Take();
  m.Logs = ch->LogsChannel.Take();
  m.BackupsCache = ch->BackupsCacheChannel.Take();
  m.DatabaseSizesOnDisk = ch->DatabaseSizesOnDiskChannel.Take().Dirs;
  return m;
}

UploadOutcome sendReport(const Config& cfg, const platform::Platform& p,
                         platform::Result<std::string> report) {
  if (!report.err.ok()) {
    // No half report and no empty one: the server gets nothing this cycle.
    p.log->Print("Could not encode the report: " + report.err.message());
    return {false, "Could not encode the report: " + report.err.message()};
  }
  const bool debug = cfg.GetBool(kDebug);
  if (debug) {
    for (const std::string& piece : Chunks(report.value, kLogPieceSize)) {
      p.log->Print(piece, platform::LogKind::kReportPiece);
    }
  }

  platform::HttpRequest request;
  request.url = cfg.GetString(kApiUrl);
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Agent-Token", cfg.GetString(kAgentToken)}};
  request.body = std::move(report.value);
  request.time_limit = kUploadTimeLimit;
  platform::Result<std::string> answer = p.http->Post(request);
  if (!answer.err.ok()) {
    p.log->Print("Issue sending request: " + answer.err.message());
    return {false, answer.err.message()};
  }
  if (debug) p.log->Print("Platform HTTP response code was: " + answer.value);
  return {true, std::move(answer.value)};
}

UploadOutcome startCycle(const Config& cfg, const platform::Platform& p,
                         const Collectors& collectors) {
  UploadOutcome outcome;
  {
    Metrics metrics = collectMetrics(cfg, collectors);
    outcome = sendReport(cfg, p, EncodeMetrics(metrics));
  }
  // Everything of the cycle is freed by now; the allocator keeps the pages
  // (and the upload's resolver thread leaves an arena) unless told to give
  // them back, and the agent idles for most of the next 30 seconds.
  platform::ReleaseFreeMemory();
  return outcome;
}

UploadOutcome Start(const Config& cfg) {
  return startCycle(cfg, platform::Real(), RealCollectors());
}

}  // namespace quorvane
