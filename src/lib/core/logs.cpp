#include "lib/core/logs.h"

#include "lib/core/apart.h"
#include "lib/tools/filesystem.h"
#include "platform/filesystem.h"

namespace quorvane {
namespace {

// Adds size to the total that the entry's name points at, if any. The
// first fragment found wins, so a name holding two counts once.
void classify(const std::string& name, int64_t size, LogSizes& sizes) {
  if (name.find("apache-error") != std::string::npos) {
    sizes.ApacheError += size;
  } else if (name.find("nginx-error") != std::string::npos) {
    sizes.NginxError += size;
  } else if (name.find("nginx-access") != std::string::npos) {
    sizes.NginxAccess += size;
  }
}

// The totals of one log directory, or an error when it cannot be listed.
// Entries whose status cannot be read (a dangling link) add nothing.
platform::Error measure(const std::string& dir_path, bool debug, platform::Logger& log,
                        LogSizes& sizes) {
  auto dir = platform::OpenDirectory(dir_path);
  if (!dir.err.ok()) return dir.err;
  auto listing = platform::ReadDirectory(dir.value, dir_path);
  if (!listing.err.ok()) return listing.err;
  for (const auto& entry : listing.value) {
    const std::string path = dir_path + "/" + entry.name;
    if (debug) log.Print("Getting size of " + path);
    auto status = platform::StatAt(dir.value, entry.name, path);
    if (!status.err.ok()) continue;
    const auto size = static_cast<int64_t>(status.value.blocks * 512);
    if (debug) log.Print("Size of " + path + " is " + std::to_string(size) + " bytes");
    classify(entry.name, size, sizes);
  }
  return {};
}

// The walk, in its child: every log directory but those that do not answer.
LogsDirectories WalkLogs(const Config& cfg, const platform::Platform& p,
                         const platform::Apart& apart) {
  LogsDirectories logs(std::in_place);
  const bool debug = cfg.GetBool(kDebug);
  if (debug) p.log->Print("Running log check...");
  const std::string root = tools::WithoutTrailingSlash(cfg.GetString(kLogsDirectory));

  auto names = tools::GetLogsDir(root, *p.log);
  if (!names.err.ok()) {
    p.log->Print("Could not get the logs directory");
    return logs;
  }
  for (const std::string& name : names.value) {
    if (apart.avoid().names.contains(name)) continue;
    auto sizes = std::make_shared<LogSizes>();
    platform::Error err = measure(root + "/" + name, debug, *p.log, *sizes);
    if (!err.ok()) {
      p.log->Print("Error getting log file size: " + err.message());
      continue;
    }
    if (debug) {
      p.log->Print("Sizes of " + name +
                   " logs: apache-error=" + std::to_string(sizes->ApacheError) +
                   ", nginx-error=" + std::to_string(sizes->NginxError) +
                   ", nginx-access=" + std::to_string(sizes->NginxAccess));
    }
    (*logs)[name] = std::move(sizes);
  }
  return logs;
}

}  // namespace

LogsDirectories logSizes(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipLogs)) return LogsDirectories(std::in_place);
  // Apart from the agent: a log directory or a mount that does not answer
  // holds the child, never the agent.
  return ReadApart<LogsDirectories>(
      p, LogSizesWatch(cfg),
      [&](const platform::Platform& here, const platform::Apart& apart) {
        return WalkLogs(cfg, here, apart);
      },
      LogsDirectories(std::in_place));
}

void GetLogSizes(const Config& cfg, Channel<LogsDirectories>& out, WaitGroup& wg) {
  Deliver(out, wg, logSizes(cfg, platform::Real()));
}

}  // namespace quorvane
