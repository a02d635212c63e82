/*
 * Builds a Config in two layers, the defaults and the values parsed from one file, and answers
 * lookups from the file layer before the defaults. Loading runs in one line: NewFromFile sets the
 * defaults, reads the file under the ownership check, logs warnings, parses, and only then
 * installs the values, so a failed read or parse leaves the defaults alone in force. Both layers
 * are keyed by the lower-cased name, and each store and lookup here folds the name itself.
 */
#include "lib/config/config.h"

#include "lib/config/dotenv.h"
#include "lib/config/dotenv_input.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/trusted_file.h"

namespace quorvane {
namespace {

// The largest file read: as much as its values may make in all.
constexpr std::size_t kMaxConfigBytes = kMaxDotenvExpandedBytes;

// The token and the database account get no default, so without a file they read as empty text.
void SetDefaults(Config& cfg) {
  cfg.SetDefault(kApiUrl, QUORVANE_DEFAULT_API_URL);
  cfg.SetDefault(kSitesDirectory, "/home/tavik/sites/");
  cfg.SetDefault(kLogsDirectory, "/home/tavik/logs/");
  cfg.SetDefault(kDatabaseDirectory, "/var/lib/mysql/");
  for (ConfigKey flag : kFlags) cfg.SetDefaultFlag(flag, false);
}

// What the operator should change, though the file is obeyed.
void LogWarnings(const std::string& path, const platform::TrustedFile& file,
                 platform::Logger& log) {
  for (const platform::UserOwnedDirectory& dir : file.user_owned) {
    log.Print("The quorvane config file is read though uid " + std::to_string(dir.uid) + " owns " +
              dir.path + " (mode " + platform::FileMode(dir.mode) +
              ") and can put another in its place: chown root " + dir.path +
              ", or trust that user as root");
  }
  // 044 covers the read bits of group and others: 0640 leaves 040 and warns, 0600 leaves 0 and
  // stays silent.
  if ((file.mode & 044U) != 0) {
    log.Print(
        "The quorvane config file holds the agent token and the database password, "
        "and others than root can read it (mode " +
        platform::FileMode(file.mode) + "): chmod 600 " + path);
  }
}

}  // namespace

// Looks in the defaults only, so callers must try file_ first.
const Config::Value* Config::Find(ConfigKey key) const {
  auto it = defaults_.find(platform::AsciiLower(key.name()));
  return it == defaults_.end() ? nullptr : &it->second;
}

// A key in the file wins even when its value is empty: "DEBUG=" is false without a look at the
// default.
bool Config::GetBool(ConfigKey key) const {
  std::string text;
  if (auto it = file_.find(platform::AsciiLower(key.name())); it != file_.end()) {
    text = it->second;
  } else if (const Value* v = Find(key)) {
    if (v->is_flag) return v->flag;
    text = v->text;
  }
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
         text == "True";
}

std::string Config::GetString(ConfigKey key) const {
  if (auto it = file_.find(platform::AsciiLower(key.name())); it != file_.end()) return it->second;
  // A default flag is spelled out, so an unset flag reads as "false", not as empty text.
  if (const Value* v = Find(key)) return v->is_flag ? (v->flag ? "true" : "false") : v->text;
  return "";
}

void Config::SetDefault(ConfigKey key, std::string value) {
  defaults_[platform::AsciiLower(key.name())] = Value{false, false, std::move(value)};
}

void Config::SetDefaultFlag(ConfigKey key, bool value) {
  defaults_[platform::AsciiLower(key.name())] = Value{true, value, {}};
}

// Keys that differ only in case fall together, and the last in map order stays: given both DEBUG
// and debug, debug's value, as upper case sorts first.
void Config::SetFileValues(std::map<std::string, std::string> values) {
  file_.clear();
  for (auto& [key, value] : values) file_[platform::AsciiLower(key)] = std::move(value);
  file_read_ = true;
}

Config NewFromFile(const std::string& path, platform::Logger& log) {
  Config cfg;
  SetDefaults(cfg);
  auto file = platform::ReadTrustedFile(path, kMaxConfigBytes);
  if (!file.err.ok()) {
    if (file.value.refused) {
      log.Print("Failed to read quorvane config file: refused: " + file.err.message());
      cfg.SetRefusal(file.err.message());
    } else {
      log.Print("Failed to read quorvane config file: " + file.err.message());
    }
    // Leaving before SetFileValues keeps FileRead() false.
    return cfg;
  }
  LogWarnings(path, file.value, log);
  auto values = ParseDotenv(file.value.bytes, ProcessEnv);
  if (!values.err.ok()) {
    log.Print("Failed to read quorvane config file: While parsing config: " + values.err.message());
    return cfg;
  }
  cfg.SetFileValues(std::move(values.value));
  return cfg;
}

Config New() { return NewFromFile(kConfigPath, platform::StandardLogger()); }

}  // namespace quorvane
