// The one free-port picker of the tests: a loopback port nothing listens
// on, for a peer that is not there or for a server a test starts itself.
#pragma once

namespace quorvane::testing {

// A loopback port with nothing listening on it: bound once to learn a free
// number, then closed. A client pointed at it meets a stopped server; a
// server the test starts may take it. 0 when no port could be bound.
unsigned ClosedPort();

}  // namespace quorvane::testing
