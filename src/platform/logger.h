// The agent's one log. Every line starts with the local time as
// "YYYY/MM/DD HH:MM:SS " and ends with a line feed; lines are written whole,
// under a lock, so callers on different threads never interleave. The log
// carries no level, program name or source position.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::platform {

class Logger {
 public:
  // Writes to the descriptor fd (standard error for the agent).
  explicit Logger(int fd) : fd_(fd) {}
  virtual ~Logger() = default;

  // Logs one message; a line feed is added unless it already ends in one.
  void Print(std::string_view message);

 protected:
  // Writes one finished line (time stamp included). Tests override it.
  virtual void Write(std::string_view line);

 private:
  int fd_;
  std::mutex mu_;
};

// The agent's logger, on standard error.
Logger& StandardLogger();

// "YYYY/MM/DD HH:MM:SS " for the local time now.
std::string TimeStamp();

}  // namespace quorvane::platform
