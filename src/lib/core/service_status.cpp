/*
 * Runs the service program for nginx, apache2 and mysql in turn and turns its answers into three
 * flags; GetServiceStatus delivers the record even when the checks are skipped.
 */
#include "lib/core/service_status.h"

#include "lib/core/apart.h"

namespace quorvane {

bool checkService(const std::string& name, const platform::Platform& p) {
  const platform::Command service{
      .program = "service", .args = {name, "status"}, .capture = platform::Capture::kOutput};
  auto run = RunProgram(p, service, {name + " service status", ""},
                        "Error getting " + name + " service status: ");
  // The order matters: run may be empty, and the output counts after a successful run alone.
  // "Active: active (exited)" does not match.
  return run && run->err.ok() && run->value.find("Active: active (running)") != std::string::npos;
}

ServiceStatus serviceStatus(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipStatus)) return ServiceStatus{};
  if (cfg.GetBool(kDebug)) p.log->Print("Running service status check...");
  ServiceStatus status;
  status.Nginx = checkService("nginx", p);
  status.Apache = checkService("apache2", p);
  status.Mysql = checkService("mysql", p);
  return status;
}

void GetServiceStatus(const Config& cfg, Channel<ServiceStatus>& out, WaitGroup& wg) {
  Deliver(out, wg, serviceStatus(cfg, platform::Real()));
}

}  // namespace quorvane
