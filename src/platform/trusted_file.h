// Reads a file that steers root, such as the agent's configuration, and
// only when nobody but root can change it: whoever can write it, or put
// another file or directory in the place of one on its path, would decide
// what root does. The path is followed one component at a time from "/",
// each directory and the file itself checked on the descriptor that was
// opened, so nothing can be swapped between the check and the read.
//
// Root here is uid 0 or the user the process runs as (a test, or the
// agent run by hand), as ssh trusts the user and root with the user's
// keys. The rules:
//   - refused: the file, or the directory that holds it, not owned by
//     root; the file, or any directory on the path, writable by group or
//     others (a sticky directory, as a tmpfs /home is, excepted: nobody
//     but an entry's owner may rename or remove it);
//   - told to the caller, which decides what to say: the file's mode (it
//     may be readable by others), and each directory above the file's own
//     that a user owns: that user can point the path at another file, but
//     never write one that is obeyed (the file and its directory must
//     still be root's);
//   - symbolic links are followed, at most 40, each one's target checked
//     as the path itself is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

// A directory above the file's own that a user owns (not root).
struct UserOwnedDirectory {
  std::string path;
  unsigned uid = 0;
  unsigned mode = 0;  // permission bits
};

struct TrustedFile {
  std::string bytes;
  // Set, with the error, when the file was not read because someone
  // other than root can change it (as against a file that is missing or
  // cannot be read).
  bool refused = false;
  // The file's own permission bits, to warn when others may read it.
  unsigned mode = 0;
  // In the order the path meets them.
  std::vector<UserOwnedDirectory> user_owned;
};

// The content of the regular file at path (absolute), when root alone can
// change it, with any warnings. Fails with "open PATH: reason" or "read
// PATH: reason" (a directory reads as "is a directory", a FIFO or device
// as "not a regular file", a file over max_bytes as "larger than N
// bytes"), or, refused set, "someone other than root can write DIR: owner
// uid N, mode 0NNN" naming the first component that fails.
Result<TrustedFile> ReadTrustedFile(const std::string& path, std::size_t max_bytes);

}  // namespace quorvane::platform
