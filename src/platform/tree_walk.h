// Adds up the apparent sizes of a whole directory tree without following
// symbolic links: every entry's own status size (files, links, the
// directories themselves), a file with several names once per name.
// The walk goes depth first, each directory's names in byte order, and
// never stops early: every failure is reported and the walk goes on. It is
// iterative (a deep tree cannot exhaust the stack) and works relative to
// open directory descriptors, so each entry costs one status call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace quorvane::platform {

// The sum of the sizes beneath root, root included. Failures go to
// on_error in walk order and add nothing:
//   "lstat PATH: reason"      an entry's status (it is left out);
//   "open PATH: reason",
//   "readdirent PATH: reason" a directory that cannot be opened or read
//                             (left out with all beneath it).
// Child paths are the directory's path, "/" and the name, never
// normalised.
uint64_t SumTreeSizes(const std::string& root, const std::function<void(const Error&)>& on_error);

}  // namespace quorvane::platform
