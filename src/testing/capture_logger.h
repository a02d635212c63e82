// A logger that keeps its lines for a test to read, time stamps removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/logger.h"

namespace quorvane::testing {

class CaptureLogger : public platform::Logger {
 public:
  CaptureLogger() : platform::Logger(-1) {}
  // The messages logged so far, without time stamp and line feed.
  const std::vector<std::string>& lines() const { return lines_; }
  // Every line as written, time stamp and line feed included.
  const std::vector<std::string>& raw() const { return raw_; }

 protected:
  void Write(std::string_view line) override {
    raw_.emplace_back(line);
    std::string_view message = line.substr(20);  // "YYYY/MM/DD HH:MM:SS "
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    lines_.emplace_back(message);
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> raw_;
};

}  // namespace quorvane::testing
