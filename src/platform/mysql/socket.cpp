/*
 * Opens a TCP connection and moves bytes over it, with one deadline for connecting, reading and
 * writing. The descriptor is non-blocking: each call is tried first, and only when it would block
 * does PollUntil() wait for the time that remains. Connect() tries the resolved addresses in turn
 * and keeps the first that answers.
 */
#include "platform/mysql/socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/deadline.h"

namespace quorvane::platform::mysql {
namespace {

constexpr const char* kTimeLimitRanOut = "the time limit for the exchange ran out";

// Waits for events on fd until deadline. 0 when ready, ETIMEDOUT when the
// time ran out, or the poll's errno.
int PollUntil(int fd, short events, Socket::Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is worked out afresh on each round, so interrupted waits do not add up
    // beyond the deadline.
    int n = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (n > 0) return 0;
    if (n == 0) {
      // A zero from poll counts as a timeout only once the clock has reached the deadline;
      // otherwise the wait goes on.
      if (Socket::Clock::now() >= deadline) return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR) return errno;
  }
}

// One connection attempt; the descriptor, or none with the errno.
UniqueFd ConnectOne(const addrinfo& a, Socket::Clock::time_point deadline, int* errnum) {
  UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!fd.valid()) {
    *errnum = errno;
    return fd;
  }
  int err = 0;
  if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
    err = errno;
    // The attempt continues in the background in both cases; calling connect again would not give
    // its outcome.
    if (err == EINPROGRESS || err == EINTR) {
      err = PollUntil(fd.get(), POLLOUT, deadline);
      socklen_t len = sizeof err;
      // Writable only means the attempt has ended. SO_ERROR tells how, and overwrites err with 0
      // on success or the connection's errno.
      if (err == 0 && ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err != 0) {
    *errnum = err;
    return UniqueFd();
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<Socket>> Socket::Connect(const std::string& host, unsigned port,
                                                Clock::time_point deadline) {
  std::unique_ptr<Socket> socket;
  std::string where = host + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return Error("cannot resolve " + host + ": " + ::gai_strerror(rc));
  // Reported if the loop tries no address at all; otherwise ConnectOne() replaces it with the
  // errno of the latest failure.
  int errnum = EADDRNOTAVAIL;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd = ConnectOne(*a, deadline, &errnum);
    if (fd.valid()) {
      sockaddr_storage peer{};
      // The address is copied because the list it lies in is freed below; the smaller size keeps
      // the copy within peer.
      std::memcpy(&peer, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof peer));
      socket.reset(new Socket(std::move(fd), peer, deadline));
      break;
    }
    // The system may give up on one address with ETIMEDOUT while time is left; the next address is
    // then still tried.
    if (errnum == ETIMEDOUT && Clock::now() >= deadline) break;
  }
  ::freeaddrinfo(found);
  if (!socket) {
    return Error("cannot connect to " + where + ": " +
                 (errnum == ETIMEDOUT ? std::string("timed out") : ErrnoText(errnum)));
  }
  return {std::move(socket), {}};
}

Socket::~Socket() = default;

Error Socket::Wait(short events) {
  int err = PollUntil(fd_.get(), events, deadline_);
  if (err == ETIMEDOUT) {
    return Error(events == POLLIN ? kTimeLimitRanOut
                                  : "the server took nothing within the time limit");
  }
  if (err != 0) return Error("poll: " + ErrnoText(err));
  return Error();
}

Result<size_t> Socket::Read(char* buf, size_t n) {
  for (;;) {
    // A server that keeps sending must not outlast the deadline either.
    if (Clock::now() >= deadline_) return Error(kTimeLimitRanOut);
    // Returns whatever has arrived, possibly fewer than n bytes, so a caller needing a fixed
    // amount has to call again.
    ssize_t got = ::recv(fd_.get(), buf, n, 0);
    if (got > 0) return {static_cast<size_t>(got), {}};
    if (got == 0) return Error("the server closed the connection");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error("recv: " + ErrnoText(errno));
    if (Error err = Wait(POLLIN); !err.ok()) return err;
  }
}

Error Socket::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process.
    ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      // send may take only a part: of 10 bytes with 4 taken, the loop goes on with the last 6.
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error("send: " + ErrnoText(errno));
    if (Error err = Wait(POLLOUT); !err.ok()) return err;
  }
  return Error();
}

}  // namespace quorvane::platform::mysql
