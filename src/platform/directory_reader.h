// Reading a directory's names straight from the kernel (getdents64) into a
// buffer the caller owns: the one way the file-system layer and the tree
// walk list directories. A DIR stream would take over the descriptor and
// allocate a buffer of its own for every directory; this reads any number
// of directories through one buffer, in few calls.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorvane::platform {

// True for the two names every directory lists, "." and "..".
inline bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// One read of the entries of the open directory fd into buf, at most size
// bytes; a read that a signal interrupts (network and FUSE file systems)
// is retried. The number of bytes read, 0 at the end of the directory, or
// -1 with errno set.
long ReadDirectoryChunk(int fd, char* buf, size_t size);

// Calls each(name, type) for every entry of the open directory fd but "."
// and "..", in the directory's order, until the directory ends or each
// returns false; name is NUL-terminated and lives until each returns, type
// is the entry's d_type (DT_UNKNOWN where the file system records none).
// Returns 0, or the errno of the read that failed. REQUIRES: size holds one
// entry of the longest name (280 bytes).
template <class Each>
int ForEachDirectoryEntry(int fd, char* buf, size_t size, Each&& each) {
  for (;;) {
    long n = ReadDirectoryChunk(fd, buf, size);
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (long pos = 0; pos < n;) {
      // The buffer holds bytes, not dirent64 objects, so each record is read
      // at the kernel's fixed offsets: d_ino and d_off (8 bytes each),
      // d_reclen (2), d_type (1), then the name.
      unsigned short reclen;
      std::memcpy(&reclen, buf + pos + 16, sizeof reclen);
      const auto type = static_cast<unsigned char>(buf[pos + 18]);
      const char* name = buf + pos + 19;
      pos += reclen;
      if (IsDotOrDotDot(name)) continue;
      if (!each(name, type)) return 0;
    }
  }
}

}  // namespace quorvane::platform
