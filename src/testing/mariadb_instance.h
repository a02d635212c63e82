// A private MariaDB server for tests that stop and start the database: its
// own empty data directory in a TempDir and its own port on 127.0.0.1, so
// the shared test server on 3306 is never touched. It runs without grant
// tables (any user and password log in), which is all a test of the
// server going away and coming back needs. The server is a child of the
// test process, killed when the test process dies.
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/temp_dir.h"

namespace quorvane::testing {

class MariaDbInstance {
 public:
  // Picks a free port; starts nothing yet.
  MariaDbInstance();
  // Stops the server when it runs.
  ~MariaDbInstance();
  MariaDbInstance(const MariaDbInstance&) = delete;
  MariaDbInstance& operator=(const MariaDbInstance&) = delete;

  // Where the server program is; empty when this machine has none.
  static std::string Program();

  unsigned port() const { return port_; }
  // Starts the server and waits until it accepts connections on port();
  // false (with the reason in why()) when it did not come up.
  bool Start();
  // Ends the server (SIGTERM) and waits until it has exited.
  void Stop();
  const std::string& why() const { return why_; }

 private:
  TempDir dir_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace quorvane::testing
