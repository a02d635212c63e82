/*
 * Makes the raw getdents64 system call, which packs as many whole records as fit into buf.
 */
#include "platform/directory_reader.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::platform {

long ReadDirectoryChunk(int fd, char* buf, size_t size) {
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, size);
    // Only an interrupted call goes round again; other errors leave with errno untouched.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace quorvane::platform
