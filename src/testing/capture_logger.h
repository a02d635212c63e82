// A logger that keeps its lines for a test to read, time stamps removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/logger.h"

namespace quorvane::testing {

class CaptureLogger : public platform::KeptLogger {
 public:
  // The messages logged so far, without time stamp and line feed.
  const std::vector<std::string>& lines() const { return messages(); }
  // The messages, one a line, for a failing test to show.
  std::string Joined() const {
    std::string out;
    for (const std::string& line : lines()) out += line + "\n";
    return out;
  }
  // Every line as written, time stamp and line feed included.
  const std::vector<std::string>& raw() const { return raw_; }

 protected:
  void Write(std::string_view line) override {
    raw_.emplace_back(line);
    KeptLogger::Write(line);
  }

 private:
  std::vector<std::string> raw_;
};

}  // namespace quorvane::testing
