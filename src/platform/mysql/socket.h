// The TCP connection under a MySQL session. Connecting tries every address
// the host name resolves to, in the resolver's order, until one accepts.
// The socket is close-on-exec and non-blocking, and every wait on it counts
// down to one deadline, that of the exchange under way.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/mysql/codec.h"
#include "platform/unique_fd.h"

namespace quorvane::platform::mysql {

class Socket : public MySqlTransport {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection to host:port, made before deadline. On failure, the
  // reason for the last address tried.
  static Result<std::unique_ptr<Socket>> Connect(const std::string& host, unsigned port,
                                                 Clock::time_point deadline);
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // No wait goes beyond deadline: reads and writes fail once it has passed.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  // The address and port connected to.
  const sockaddr_storage& peer() const { return peer_; }

  Result<size_t> Read(char* buf, size_t n) override;
  Error Write(std::string_view bytes) override;

 private:
  Socket(UniqueFd fd, const sockaddr_storage& peer, Clock::time_point deadline)
      : fd_(std::move(fd)), peer_(peer), deadline_(deadline) {}
  // Waits until the socket is ready for events; fails when the deadline
  // passes first.
  Error Wait(short events);

  UniqueFd fd_;
  sockaddr_storage peer_;
  Clock::time_point deadline_;
};

}  // namespace quorvane::platform::mysql
