// The file system of tests/fuse/stall_fs.py, mounted for one test: held,
// so that no operation on it answers until Release (as a stale network
// mount or a dead FUSE daemon holds whoever reads it), or slow. Needs root,
// /dev/fuse and Debian's python3-fusepy; mounted() says whether it is
// there, and why_not why not, for GTEST_SKIP.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorvane::testing {

class StallFs {
 public:
  struct Options {
    bool held = false;   // nothing answers until Release
    double delay = 0.0;  // seconds each operation takes
    // Operations on this path of the tree ("/site-a/deep") and below fail
    // at once with EIO, as on a soft network mount whose server is gone.
    std::string fail_under = {};
  };
  // Mounts at mountpoint (an empty directory), within ten seconds.
  StallFs(const std::string& mountpoint, Options options);
  // Releases, unmounts (lazily, so nothing waits) and ends the daemon.
  ~StallFs();
  StallFs(const StallFs&) = delete;
  StallFs& operator=(const StallFs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // From now on every operation answers.
  void Release();

 private:
  std::string mountpoint_;
  std::string hold_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace quorvane::testing
