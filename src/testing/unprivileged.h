// Runs a piece of a test without the rights of root, so that a directory
// with its permissions taken away really cannot be read: when the tests run
// as root, the piece runs in a child process that has become the user
// nobody; otherwise it runs in place. The piece hands back a text for the
// test to check, since assertions cannot cross the process boundary.
#pragma once

#include <functional>
#include <string>

namespace quorvane::testing {

struct UnprivilegedRun {
  bool ran = false;     // false: the rights could not be dropped
  std::string output;   // what the piece returned
  std::string why_not;  // when !ran, the reason, for GTEST_SKIP
};

UnprivilegedRun RunUnprivileged(const std::function<std::string()>& piece);

// Opens path (a TempDir) to every user's lookups (mode 0755), so that the
// child of RunUnprivileged can reach the tree inside it.
void OpenToAll(const std::string& path);

}  // namespace quorvane::testing
