// Runs a piece of a test in a forked child process, for what must not touch
// the test process itself (its rights, its session). The piece hands back
// a text for the test to check, since assertions cannot cross the process
// boundary. Not the agent's RunForked (platform/watched/forked.h): that one makes
// its child lead a process group of its own, where setsid, which these
// pieces call to lead a session, fails; and it watches for stalls, which
// a test's piece never meets.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvane::testing {

// What piece returned in the child; nothing when the child could not be
// made or did not end normally (why says which).
std::optional<std::string> RunInChild(const std::function<std::string()>& piece,
                                      std::string* why = nullptr);

}  // namespace quorvane::testing
