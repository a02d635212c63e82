// Tests run as root in CI, and root reads every directory whatever its
// mode. While a DropFileRights lives, the calling thread has given up the
// rights that bypass file modes, so a chmod 000 directory really cannot be
// opened; the destructor takes them back.
#pragma once

namespace quorvane::testing {

class DropFileRights {
 public:
  DropFileRights();
  ~DropFileRights();
  DropFileRights(const DropFileRights&) = delete;
  DropFileRights& operator=(const DropFileRights&) = delete;

 private:
  bool dropped_ = false;
};

}  // namespace quorvane::testing
