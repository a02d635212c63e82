#include "lib/core/service_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/one_record.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// A service program on PATH answering per service name; it insists on the
// argument order and talks on standard error too.
constexpr const char* kFakeService = R"sh(#!/bin/sh
[ "$#" = 2 ] && [ "$2" = status ] || exit 64
echo "Active: active (running)" >&2
case "$1" in
  nginx) printf '* nginx.service\n     Active: active (running) since Mon\n' ;;
  apache2) echo "Active: inactive (dead)"; exit 3 ;;
  mysql) echo "Active: active (exited)" ;;
  *) exit 4 ;;
esac
)sh";

struct Reading {
  ServiceStatus status;
  Lines log;
};

Reading Read(const Config& cfg, const std::string& path) {
  testing::ScopedEnv env("PATH", path);
  testing::CaptureLogger log;
  platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                       nullptr, &platform::RealWatchedWork()};
  ServiceStatus status = serviceStatus(cfg, p);
  return {status, log.lines()};
}

TEST(ServiceStatus, RunningStoppedAndWithoutMarker) {
  testing::TempDir bin;
  bin.WriteFile("service", kFakeService);
  ::chmod(bin.Path("service").c_str(), 0755);
  Config cfg;
  cfg.SetDefaultFlag(kDebug, true);
  Reading r = Read(cfg, bin.path() + ":/usr/bin:/bin");
  EXPECT_TRUE(r.status.Nginx);
  EXPECT_FALSE(r.status.Apache);  // exit status 3: what it printed is not read
  EXPECT_FALSE(r.status.Mysql);   // status 0, marker only on standard error
  EXPECT_EQ(r.log, (Lines{"Running service status check...",
                          "Error getting apache2 service status: exit status 3"}));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // every check reaped its child
}

TEST(ServiceStatus, NoServiceProgram) {
  testing::TempDir empty;
  Reading r = Read(Config(), empty.path());
  EXPECT_FALSE(r.status.Nginx || r.status.Apache || r.status.Mysql);
  const std::string not_found = "exec: \"service\": executable file not found in $PATH";
  EXPECT_EQ(r.log, (Lines{"Error getting nginx service status: " + not_found,
                          "Error getting apache2 service status: " + not_found,
                          "Error getting mysql service status: " + not_found}));
}

TEST(ServiceStatus, SkippedWithoutRunningAnything) {
  testing::TempDir empty;  // a run would log not-found lines
  Config cfg;
  cfg.SetDefaultFlag(kSkipStatus, true);
  cfg.SetDefaultFlag(kDebug, true);
  Reading r = Read(cfg, empty.path());
  EXPECT_FALSE(r.status.Nginx || r.status.Apache || r.status.Mysql);
  EXPECT_TRUE(r.log.empty());
}

// The public collector: one record, then one signal. Skipped, so that the
// machine's own service program is not run.
TEST(ServiceStatus, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  Config cfg;
  cfg.SetDefaultFlag(kSkipStatus, true);
  EXPECT_FALSE(testing::OneRecord(GetServiceStatus, cfg).Nginx);
}

}  // namespace
}  // namespace quorvane
