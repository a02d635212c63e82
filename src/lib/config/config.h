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

// The name of a configuration key. The agent reads its keys only through
// the constants below, so a mistyped key does not build instead of reading
// as unset; the constructor is explicit so that a bare text is never taken
// for a key.
class ConfigKey {
 public:
  explicit constexpr ConfigKey(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// Where the report goes, and the token it carries.
inline constexpr ConfigKey kApiUrl{"API_URL"};
inline constexpr ConfigKey kAgentToken{"AGENT_TOKEN"};
// The directories the readings measure.
inline constexpr ConfigKey kSitesDirectory{"SITES_DIRECTORY"};
inline constexpr ConfigKey kLogsDirectory{"LOGS_DIRECTORY"};
inline constexpr ConfigKey kDatabaseDirectory{"DATABASE_DIRECTORY"};
// The database account of the schema sizes.
inline constexpr ConfigKey kDbUsername{"DB_USERNAME"};
inline constexpr ConfigKey kDbPassword{"DB_PASSWORD"};
// Flags: progress lines and the report in the log, and one per reading to
// leave it out (SKIP_DATABASES covers both database readings).
inline constexpr ConfigKey kDebug{"DEBUG"};
inline constexpr ConfigKey kSkipCpu{"SKIP_CPU"};
inline constexpr ConfigKey kSkipMemory{"SKIP_MEMORY"};
inline constexpr ConfigKey kSkipSpace{"SKIP_SPACE"};
inline constexpr ConfigKey kSkipUptime{"SKIP_UPTIME"};
inline constexpr ConfigKey kSkipStatus{"SKIP_STATUS"};
inline constexpr ConfigKey kSkipDatabases{"SKIP_DATABASES"};
inline constexpr ConfigKey kSkipSystem{"SKIP_SYSTEM"};
inline constexpr ConfigKey kSkipWebsites{"SKIP_WEBSITES"};
inline constexpr ConfigKey kSkipAutoDir{"SKIP_AUTO_DIR"};
inline constexpr ConfigKey kSkipLogs{"SKIP_LOGS"};
inline constexpr ConfigKey kSkipBackupsCacheSize{"SKIP_BACKUPS_CACHE_SIZE"};
// Every flag above, each false by default.
inline constexpr ConfigKey kFlags[] = {
    kDebug,         kSkipCpu,    kSkipMemory,   kSkipSpace,   kSkipUptime, kSkipStatus,
    kSkipDatabases, kSkipSystem, kSkipWebsites, kSkipAutoDir, kSkipLogs,   kSkipBackupsCacheSize};

class Config {
 public:
  // The key's value as a flag: true only for "1", "t", "T", "true", "TRUE"
  // and "True"; false for anything else and for an unset key.
  bool GetBool(ConfigKey key) const;
  // The key's value as text, exactly as stored; empty for an unset key.
  std::string GetString(ConfigKey key) const;

  // Whether a configuration file was read and parsed, its values in force
  // (possibly none); false when the defaults alone are.
  bool FileRead() const { return file_read_; }
  // Why the file was refused unread (someone other than root can change
  // it), for the status line; empty when it was not.
  const std::string& Refusal() const { return refusal_; }

  // Sets a default (flags are stored as the flag, not as text).
  void SetDefault(ConfigKey key, std::string value);
  void SetDefaultFlag(ConfigKey key, bool value);
  // Replaces the file layer as a whole, with the values of a file read.
  void SetFileValues(std::map<std::string, std::string> values);
  // Records that the file was refused, and why.
  void SetRefusal(std::string reason) { refusal_ = std::move(reason); }

 private:
  struct Value {
    bool is_flag = false;
    bool flag = false;
    std::string text;
  };
  const Value* Find(ConfigKey key) const;

  std::map<std::string, Value> defaults_;    // lower-case keys
  std::map<std::string, std::string> file_;  // lower-case keys
  bool file_read_ = false;
  std::string refusal_;
};

// The agent's configuration: the defaults plus the file at kConfigPath.
// Never fails: a file that cannot be read or parsed is logged once on
// standard error ("Failed to read quorvane config file: " and the reason),
// and the defaults alone stay in force, FileRead() false. The file counts
// only when root alone can change it and the directories it is in
// (platform/trusted_file.h): else it is refused unread, the same way,
// with "refused: " and the reason, and Refusal() says why. A file that
// others can read, or one in a user's directory, is read with a warning
// ("The quorvane config file ...").
Config New();

// The same from the file at path, logging to log: New reads kConfigPath
// with the standard logger; tests and the benchmark read their own file.
Config NewFromFile(const std::string& path, platform::Logger& log);

}  // namespace quorvane
