#include "platform/log_priority.h"

namespace quorvane::platform {
namespace {

struct Rule {
  std::string_view start;  // the message's fixed beginning
  LogPriority priority;
};

constexpr LogPriority kError = LogPriority::kError;
constexpr LogPriority kWarning = LogPriority::kWarning;
constexpr LogPriority kInfo = LogPriority::kInfo;
constexpr LogPriority kDebug = LogPriority::kDebug;

// Every message the agent logs, by its fixed beginning. The troubleshooting
// table of quorvane(8) lists the same lines.
constexpr Rule kRules[] = {
    // Start-up.
    {"Failed to read quorvane config file: ", kError},
    // Read all the same: others may read it, or a user owns a directory of its path.
    {"The quorvane config file ", kWarning},
    // The agent goes on, its nice value acting among its own processes only.
    {"Could not set the autogroup nice of the agent's session", kWarning},
    // The upload.
    {"Could not encode the report: ", kError},
    {"Issue sending request: ", kError},
    {"Platform HTTP response code was: ", kInfo},
    // Readings that failed: "Error getting CPU usage: ", "... memory usage: ",
    // "... disk usage: ", "... uptime: ", "... system info: ", "... <service>
    // service status: ", "... website sizes: ", "... log file size: ",
    // "... database: <name> size: ".
    {"Error getting ", kError},
    {"Error parsing size: ", kError},
    {"Error running du command on ", kError},
    {"Error parsing du output for ", kError},
    {"Unexpected du output for ", kError},
    {"Could not get Agent version: ", kError},
    {"Could not get the logs directory", kError},
    {"Problems Scanning Logs Directories!", kError},
    {"Failed to query the MYSQL server!", kError},
    {"Failed to retrieve database results.", kError},
    {"[mysql] connection broken while reading the server's reply: ", kError},
    {"[mysql] declining the login method ", kError},
    {"[mysql] not logging in to ", kError},
    {"[mysql] the answer holds more than ", kError},
    {"[mysql] the answer's rows hold more than ", kError},
    // A reading that made no progress (a mount that does not answer):
    // given up on, left out while it waits, read again once it answers.
    {"Gave up on the ", kWarning},
    {"Still waiting on the ", kWarning},
    {"Reading the ", kInfo},
    {"Error running the ", kError},
    // A site whose file system failed under du, once per cycle.
    {"Website size of ", kWarning},
    // The site listing's budget, once per cycle and cut site.
    {"Site listing ", kWarning},
    // The pace, when it changes: reports further apart while the walks
    // wait for a processor, every period again once they do not.
    {"The processors are ", kInfo},
    // The walks' priority, when a lift changes it; a refused one, once.
    {"The walks ", kInfo},
    {"Could not set the walks' priority", kWarning},
    // Progress, with DEBUG: "Running CPU check..." and the other readings'
    // start lines, then the sizes they found.
    {"Running ", kDebug},
    {"Getting size of ", kDebug},
    {"Size of ", kDebug},
    {"Sizes of ", kDebug},
    {"Disk usage: ", kDebug},
};

const Rule* Find(std::string_view message) {
  for (const Rule& rule : kRules) {
    if (message.starts_with(rule.start)) return &rule;
  }
  return nullptr;
}

}  // namespace

LogPriority PriorityOf(std::string_view message, LogKind kind) {
  if (kind == LogKind::kReportPiece) return kInfo;
  const Rule* rule = Find(message);
  return rule != nullptr ? rule->priority : kError;
}

bool IsKnownMessage(std::string_view message) { return Find(message) != nullptr; }

}  // namespace quorvane::platform
