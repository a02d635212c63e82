#include "lib/scheduler.h"

#include <chrono>
#include <tuple>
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
#include "platform/watched/child_end.h"

namespace quorvane {
namespace {

constexpr size_t kLogPieceSize = 1024;
constexpr std::chrono::milliseconds kUploadTimeLimit{10000};

// A collector taking its reading on p, handed on by Deliver as the named
// collectors hand on theirs.
template <class T>
Collector<T> ReadingOn(const platform::Platform& p,
                       T (*reading)(const Config&, const platform::Platform&)) {
  return [p, reading](const Config& c, Channel<T>& out, WaitGroup& wg) {
    Deliver(out, wg, reading(c, p));
  };
}

// A collector and the channel it fills.
template <class T>
struct Step {
  const Collector<T>& collector;
  Channel<T>& out;
};
// Spelled out for clang before 17, which deduces no aggregate's arguments.
template <class T>
Step(const Collector<T>&, Channel<T>&) -> Step<T>;

// Runs the steps one after another under the counter wg, set beforehand to
// their number, waits until each has signalled it, and returns their
// records in the steps' order. The records come only from here, so a
// reading that collectMetrics binds but does not run here leaves its name
// without a record and stops the build.
template <class... T>
std::tuple<T...> runInTurn(const Config& cfg, WaitGroup& wg, Step<T>... steps) {
  constexpr int kSteps = static_cast<int>(sizeof...(T));
  wg.Add(kSteps);
  (steps.collector(cfg, steps.out, wg), ...);
  wg.Wait();
  // Braces: taken left to right.
  return std::tuple<T...>{steps.out.Take()...};
}

}  // namespace

Collectors RealCollectors() {
  return Collectors{
      .GetCpuUsage = GetCpuUsage,
      .GetMemoryInfo = GetMemoryInfo,
      .GetDiskInfo = GetDiskInfo,
      .GetServerUptime = GetServerUptime,
      .GetServiceStatus = GetServiceStatus,
      .GetSystemInfo = GetSystemInfo,
      .GetWebsiteSizes = GetWebsiteSizes,
      .GetGitAutoCompleteDirectories = GetGitAutoCompleteDirectories,
      .GetDatabasesSize = GetDatabasesSize,
      .GetLogSizes = GetLogSizes,
      .GetBackupsInfo = GetBackupsInfo,
      .GetDatabaseSizesOnDisk = GetDatabaseSizesOnDisk,
  };
}

Collectors CollectorsOn(const platform::Platform& p, const platform::MySqlEndpoint& db) {
  return Collectors{
      .GetCpuUsage = ReadingOn(p, cpuUsage),
      .GetMemoryInfo = ReadingOn(p, memoryInfo),
      .GetDiskInfo = ReadingOn(p, diskInfo),
      .GetServerUptime = ReadingOn(p, serverUptime),
      .GetServiceStatus = ReadingOn(p, serviceStatus),
      .GetSystemInfo = ReadingOn(p, systemInfo),
      .GetWebsiteSizes = ReadingOn(p, websiteSizes),
      .GetGitAutoCompleteDirectories = ReadingOn(p, gitAutoCompleteDirectories),
      // The reading hands its record over before it closes the connection.
      .GetDatabasesSize =
          [p, db](const Config& c, Channel<Database>& out, WaitGroup& wg) {
            databasesSize(c, p, db, [&](Database record) { Deliver(out, wg, std::move(record)); });
          },
      .GetLogSizes = ReadingOn(p, logSizes),
      .GetBackupsInfo = ReadingOn(p, backupsInfo),
      .GetDatabaseSizesOnDisk = ReadingOn(p, databaseSizesOnDisk),
  };
}

Metrics collectMetrics(const Config& cfg, const Collectors& collectors) {
  // One name per collector: a collector added to Collectors stops the build
  // here until the cycle runs it.
  const auto& [cpu, memory, disk, uptime, services, system, websites, autocomplete, databases, logs,
               backups_cache, database_directories] = collectors;
  std::unique_ptr<Channels> ch = NewChannels();

  // The CPU reading samples for seconds; it runs alone, under a counter of
  // its own, before the rest, which share a second one.
  WaitGroup cpu_done;
  auto [cpu_record] = runInTurn(cfg, cpu_done, Step{cpu, ch->CpuChannel});
  WaitGroup others_done;
  auto [memory_record, disk_record, uptime_record, services_record, system_record, websites_record,
        autocomplete_record, databases_record, logs_record, backups_cache_record,
        database_directories_record] =
      runInTurn(cfg, others_done, Step{memory, ch->MemoryChannel}, Step{disk, ch->DiskChannel},
                Step{uptime, ch->UptimeChannel}, Step{services, ch->ServiceStatusChannel},
                Step{system, ch->SystemChannel}, Step{websites, ch->WebsiteSizesChannel},
                Step{autocomplete, ch->GitAutoCompleteDirectoriesChannel},
                Step{databases, ch->DatabasesChannel}, Step{logs, ch->LogsChannel},
                Step{backups_cache, ch->BackupsCacheChannel},
                Step{database_directories, ch->DatabaseSizesOnDiskChannel});

  // Every member named: g++ stops the build on one left out.
  return Metrics{
      .Cpu = std::move(cpu_record),
      .Memory = std::move(memory_record),
      .Disk = std::move(disk_record),
      .Uptime = std::move(uptime_record),
      .ServiceStatus = std::move(services_record),
      .System = std::move(system_record),
      .WebsiteSizes = std::move(websites_record.Dirs),
      .GitAutoCompleteDirectories = std::move(autocomplete_record),
      .Databases = std::move(databases_record),
      .Logs = std::move(logs_record),
      .BackupsCache = std::move(backups_cache_record),
      .DatabaseSizesOnDisk = std::move(database_directories_record.Dirs),
  };
}

UploadOutcome sendReport(const Config& cfg, const platform::Platform& p,
                         platform::Result<std::string> report) {
  if (!report.err.ok()) {
    // No half report and no empty one: the server gets nothing this cycle.
    // The status line gives the log line's text.
    UploadOutcome not_sent{false, "Could not encode the report: " + report.err.message()};
    p.log->Print(not_sent.text);
    return not_sent;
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
  // Children given up on in earlier cycles that have ended since.
  platform::ReapLeft();
  return startCycle(cfg, platform::Real(), RealCollectors());
}

}  // namespace quorvane
