// What the real `du -b` adds to a total for one directory itself. GNU du
// up to coreutils 9.1 (Debian 12) counts a directory's own apparent size;
// from 9.2 on (Debian 13) apparent sizes count only regular files and
// symbolic links, so a directory adds nothing. Tests that compare the real
// du's figures with sizes they work out from the tree use this for each
// directory in it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::testing {

// 0 or the directory's st_size, as the du on PATH counts it.
uint64_t DuDirectorySize(const std::string& path);

}  // namespace quorvane::testing
