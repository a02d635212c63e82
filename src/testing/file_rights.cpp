/*
 * Clears two file capabilities in the calling thread's effective set and later raises them again
 * from the permitted set, which the drop leaves alone.
 */
#include "testing/file_rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::testing {
namespace {

constexpr unsigned kFileRights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool SetEffective(bool keep_file_rights) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  if (keep_file_rights) {
    // capset refuses an effective bit that is not permitted, hence the mask.
    data[0].effective |= data[0].permitted & kFileRights;
  } else {
    data[0].effective &= ~kFileRights;
  }
  // Capabilities belong to the thread: only the calling thread changes.
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

DropFileRights::DropFileRights() { dropped_ = SetEffective(false); }

DropFileRights::~DropFileRights() {
  // After a failed drop there is nothing to take back.
  if (dropped_) SetEffective(true);
}

}  // namespace quorvane::testing
