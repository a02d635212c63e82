// The report and every record the collectors deliver. Records are plain
// values; a map or list field is either absent (std::nullopt, encoded as
// null) or present and possibly empty (encoded as {} or []).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct CpuUsage {
  double Percentage = 0;  // "usage"
};

struct MemoryUsage {
  uint64_t Total = 0;         // "total"
  uint64_t Free = 0;          // "free"
  uint64_t Used = 0;          // "used"
  double UsedPercentage = 0;  // "used_percentage"
};

struct DiskUsage {
  uint64_t Total = 0;         // "total"
  uint64_t Free = 0;          // "free"
  uint64_t Used = 0;          // "used"
  double UsedPercentage = 0;  // "used_percentage"
};

struct Uptime {
  uint64_t Time = 0;  // "time"
};

struct ServiceStatus {
  bool Nginx = false;   // "nginx"
  bool Apache = false;  // "apache"
  bool Mysql = false;   // "mysql"
};

struct System {
  std::string Os;            // "os"
  std::string Kernel;        // "kernel"
  std::string AgentVersion;  // "agent-version"
};

struct SizeDir {
  uint64_t Size = 0;  // "size"
};

// A schema size as the database server's own digits; text on the wire.
struct Size {
  std::string Size;  // "size"
};

// std::string compares as unsigned bytes, so these maps iterate in the
// report's key order.
using SizeDirMap = std::map<std::string, SizeDir>;

struct WebsiteSizes {
  std::optional<SizeDirMap> Dirs;
};

struct DatabaseSizesOnDisk {
  std::optional<SizeDirMap> Dirs;
};

struct Folder {
  std::string Path;      // "path"
  bool IsEmpty = false;  // "isEmpty"
};

struct GitAutoCompleteDirectories {
  std::optional<std::vector<Folder>> Folders;  // "folders"
};

using Database = std::optional<std::map<std::string, Size>>;

struct LogSizes {
  int64_t ApacheError = 0;  // "apache-error.log"
  int64_t NginxAccess = 0;  // "nginx-access.log"
  int64_t NginxError = 0;   // "nginx-error.log"
};

// Values are references; a null one is encoded as null.
using LogsDirectories = std::optional<std::map<std::string, std::shared_ptr<LogSizes>>>;

struct BackupsCache {
  uint64_t Total = 0;  // "total"
};

// The report, one member per reading in the report's order. No member takes
// a default initializer: with none, a cycle that builds the report without
// one of its readings does not compile ("missing initializer for member").
struct Metrics {
  quorvane::CpuUsage Cpu;                                           // "cpu"
  quorvane::MemoryUsage Memory;                                     // "memory"
  quorvane::DiskUsage Disk;                                         // "disk"
  quorvane::Uptime Uptime;                                          // "uptime"
  quorvane::ServiceStatus ServiceStatus;                            // "services"
  quorvane::System System;                                          // "system"
  std::optional<SizeDirMap> WebsiteSizes;                           // "directories"
  quorvane::GitAutoCompleteDirectories GitAutoCompleteDirectories;  // "autocomplete"
  quorvane::Database Databases;                                     // "mysql"
  quorvane::LogsDirectories Logs;                                   // "logs"
  quorvane::BackupsCache BackupsCache;                              // "backups_cache_size"
  std::optional<SizeDirMap> DatabaseSizesOnDisk;                    // "database_directories"
};

}  // namespace quorvane
