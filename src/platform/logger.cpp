#include "platform/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/format.h"
#include "platform/journal_stream.h"

namespace quorvane::platform {

std::string TimeStamp() {
  const std::tm local = LocalTime(std::chrono::system_clock::now());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

void Logger::Print(std::string_view message, LogKind kind) {
  std::string line = TimeStamp();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  if (journal_) {
    // The journal reads every line feed as the end of an entry: each line
    // of a message that spans several gets the message's priority.
    const std::string prefix =
        "<" + std::to_string(static_cast<int>(PriorityOf(message, kind))) + ">";
    for (size_t at = line.size() - 1; at-- > 0;) {
      if (line[at] == '\n') line.insert(at + 1, prefix);
    }
    line.insert(0, prefix);
  }
  std::lock_guard<std::mutex> lock(mu_);
  Write(line);
}

void Logger::Write(std::string_view line) {
  // One write call per line where the descriptor allows it, so that even
  // other writers on the same descriptor see whole lines.
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

void KeptLogger::Write(std::string_view line) {
  line.remove_prefix(std::min(line.size(), TimeStamp().size()));
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  messages_.emplace_back(line);
}

Logger& StandardLogger() {
  static Logger logger(STDERR_FILENO, StandardErrorIsJournal());
  return logger;
}

}  // namespace quorvane::platform
