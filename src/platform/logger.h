// The agent's one log. Every line starts with the local time as
// "YYYY/MM/DD HH:MM:SS " and ends with a line feed; lines are written whole,
// under a lock, so callers on different threads never interleave. The log
// carries no level, program name or source position.
//
// On the journal (a logger made with journal set) each line also starts with
// its priority as "<N>" (log_priority.h), which the journal takes off and
// files the line under; the rest of the line is the same bytes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_priority.h"

namespace quorvane::platform {

class Logger {
 public:
  // Writes to the descriptor fd (standard error for the agent); with
  // journal, each line carries its priority for the journal.
  explicit Logger(int fd, bool journal = false) : fd_(fd), journal_(journal) {}
  virtual ~Logger() = default;

  // Logs one message; a line feed is added unless it already ends in one.
  // kind tells a piece of the report from a message.
  void Print(std::string_view message, LogKind kind = LogKind::kMessage);

 protected:
  // Writes one finished line (time stamp included). Tests override it.
  virtual void Write(std::string_view line);

 private:
  int fd_;
  bool journal_;
  std::mutex mu_;
};

// A logger that keeps its messages rather than writing them, for work done
// in a child of the agent's (forked.h), whose lines the agent logs itself.
class KeptLogger : public Logger {
 public:
  KeptLogger() : Logger(-1) {}
  // The messages logged so far, without time stamp and line feed.
  const std::vector<std::string>& messages() const { return messages_; }

 protected:
  void Write(std::string_view line) override;

 private:
  std::vector<std::string> messages_;
};

// The agent's logger, on standard error, with priorities when standard
// error is the journal (journal_stream.h).
Logger& StandardLogger();

// "YYYY/MM/DD HH:MM:SS " for the local time now.
std::string TimeStamp();

}  // namespace quorvane::platform
