#include "lib/config/config.h"

#include <algorithm>
#include <cctype>

#include "lib/config/dotenv.h"
#include "platform/read_file.h"

namespace quorvane {
namespace {

std::string Lower(std::string_view key) {
  std::string out(key);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void SetDefaults(Config& cfg) {
  cfg.SetDefault("API_URL", QUORVANE_DEFAULT_API_URL);
  cfg.SetDefault("SITES_DIRECTORY", "/home/tavik/sites/");
  cfg.SetDefault("LOGS_DIRECTORY", "/home/tavik/logs/");
  cfg.SetDefault("DATABASE_DIRECTORY", "/var/lib/mysql/");
  for (const char* flag :
       {"SKIP_CPU", "SKIP_MEMORY", "SKIP_SPACE", "SKIP_UPTIME", "SKIP_STATUS", "SKIP_DATABASES",
        "SKIP_SYSTEM", "SKIP_WEBSITES", "SKIP_AUTO_DIR", "SKIP_LOGS", "SKIP_BACKUPS_CACHE_SIZE",
        "DEBUG"}) {
    cfg.SetDefaultFlag(flag, false);
  }
}

}  // namespace

const Config::Value* Config::Find(std::string_view key) const {
  auto it = defaults_.find(Lower(key));
  return it == defaults_.end() ? nullptr : &it->second;
}

bool Config::GetBool(std::string_view key) const {
  std::string text;
  if (auto it = file_.find(Lower(key)); it != file_.end()) {
    text = it->second;
  } else if (const Value* v = Find(key)) {
    if (v->is_flag) return v->flag;
    text = v->text;
  }
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
         text == "True";
}

std::string Config::GetString(std::string_view key) const {
  if (auto it = file_.find(Lower(key)); it != file_.end()) return it->second;
  if (const Value* v = Find(key)) return v->is_flag ? (v->flag ? "true" : "false") : v->text;
  return "";
}

void Config::SetDefault(std::string_view key, std::string value) {
  defaults_[Lower(key)] = Value{false, false, std::move(value)};
}

void Config::SetDefaultFlag(std::string_view key, bool value) {
  defaults_[Lower(key)] = Value{true, value, {}};
}

void Config::SetFileValues(std::map<std::string, std::string> values) {
  file_.clear();
  for (auto& [key, value] : values) file_[Lower(key)] = std::move(value);
}

Config NewFromFile(const std::string& path, platform::Logger& log) {
  Config cfg;
  SetDefaults(cfg);
  // The file layer is all or nothing: any failure leaves the defaults alone.
  auto bytes = platform::ReadFile(path);
  if (!bytes.err.ok()) {
    log.Print("Failed to read quorvane config file: " + bytes.err.message());
    return cfg;
  }
  auto values = ParseDotenv(bytes.value, ProcessEnv);
  if (!values.err.ok()) {
    log.Print("Failed to read quorvane config file: While parsing config: " +
              values.err.message());
    return cfg;
  }
  cfg.SetFileValues(std::move(values.value));
  return cfg;
}

Config New() { return NewFromFile(kConfigPath, platform::StandardLogger()); }

}  // namespace quorvane
