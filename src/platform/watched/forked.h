// A piece of the agent's own work run in a child of a fork, for the walks
// of the hosted content: a thread held in the kernel by a file system that
// does not answer could never be killed, and would keep the agent from
// exiting; a child can be killed and, when even that does not end it, left
// behind (child_end.h) while the agent goes on.
#pragma once

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/watched/child_end.h"

namespace quorvane::platform {

// Runs work in a forked child and returns the bytes it returned, under
// rules (child_end.h). The child touches nothing of the agent's but its
// memory, copied: it keeps only the descriptor it writes to, logs nothing
// and leaves with _exit, so no lock another thread held at the fork and no
// handler of the agent's runs in it. Fails with "fork: REASON", the
// rules' errors, or "the child ended without its answer" when work did not
// finish (killed, or crashed).
Result<std::string> RunForked(const std::function<std::string()>& work, const EndRules& rules);

}  // namespace quorvane::platform
