// How a report cycle's upload went, as the cycle tells its caller: the one
// thing the service manager's status line needs of a cycle.
#pragma once

#include <string>

namespace quorvane {

// Delivered with the server's status text ("200 OK", "401 Unauthorized":
// any answer counts), or not delivered with the reason, the same text the
// cycle's log line gives after "Issue sending request: " (a URL in it has
// its password masked).
struct UploadOutcome {
  bool delivered = false;
  std::string text;
};

}  // namespace quorvane
