// Loopback ports for tests that need a peer which is not there.
#pragma once

namespace quorvane::testing {

// A loopback port with nothing listening on it (a stopped server): bound
// once to learn a free number, then closed.
unsigned ClosedPort();

}  // namespace quorvane::testing
