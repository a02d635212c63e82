// The TCP connection under a MySQL session. Connecting tries every address
// the host name resolves to, in the resolver's order, until one accepts.
// The socket is close-on-exec and non-blocking, and every wait on it is
// bounded: by a per-wait limit, and while a deadline is set by that too.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/mysql_packets.h"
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

  // The longest single wait to read and to write.
  void SetLimits(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    read_limit_ = read;
    write_limit_ = write;
  }
  // No wait goes beyond deadline while one is set.
  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  Result<size_t> Read(char* buf, size_t n) override;
  Error Write(std::string_view bytes) override;

 private:
  explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}
  // Waits until the socket is ready for events; fails when the limit (or
  // the deadline) runs out first.
  Error Wait(short events, std::chrono::milliseconds limit);

  UniqueFd fd_;
  std::chrono::milliseconds read_limit_{60000};
  std::chrono::milliseconds write_limit_{60000};
  std::optional<Clock::time_point> deadline_;
};

}  // namespace quorvane::platform::mysql
