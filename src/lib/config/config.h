// The agent's configuration: built-in defaults plus the values of one
// dotenv file, read once at start-up. Keys are compared without regard to
// letter case; the process environment never supplies a key.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/logger.h"

namespace quorvane {

// The fixed place of the configuration file.
inline constexpr const char* kConfigPath = "/home/tavik/agent/config";

class Config {
 public:
  // The key's value as a flag: true only for "1", "t", "T", "true", "TRUE"
  // and "True"; false for anything else and for an unset key.
  bool GetBool(std::string_view key) const;
  // The key's value as text, exactly as stored; empty for an unset key.
  std::string GetString(std::string_view key) const;

  // Sets a default (flags are stored as the flag, not as text).
  void SetDefault(std::string_view key, std::string value);
  void SetDefaultFlag(std::string_view key, bool value);
  // Replaces the file layer as a whole.
  void SetFileValues(std::map<std::string, std::string> values);

 private:
  struct Value {
    bool is_flag = false;
    bool flag = false;
    std::string text;
  };
  const Value* Find(std::string_view key) const;

  std::map<std::string, Value> defaults_;      // lower-case keys
  std::map<std::string, std::string> file_;    // lower-case keys
};

// The defaults plus the file at kConfigPath. Never fails: a file that
// cannot be read or parsed is logged ("Failed to read quorvane config
// file: %v") and the defaults alone stay in force.
Config New();

// The same, from another path and log; for tests.
Config NewFromFile(const std::string& path, platform::Logger& log);

}  // namespace quorvane
