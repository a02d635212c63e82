// The allocator's hold on memory the agent has already freed.
#pragma once

namespace quorvane::platform {

// Asks the allocator to give the pages it keeps for freed memory back to
// the system, in the main heap and in every thread's arena. The agent calls
// it once a cycle is over: without it the allocator keeps the cycle's peak
// for the whole of the idle period that follows.
void ReleaseFreeMemory();

}  // namespace quorvane::platform
