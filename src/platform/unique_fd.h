// Ownership of one open descriptor: closed exactly once, when its owner
// goes or is given another, so no path out of a function can leak it or
// close it twice. With the two helpers every descriptor owner needs:
// writing all of a text, and a pipe for a child.
#pragma once

#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/error.h"

namespace quorvane::platform {

// Owns the descriptor it is given (or none, -1); move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }

  // The descriptor, still owned; -1 when there is none.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now; afterwards there is none.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Writes all of data to fd, again after a signal; false when the reader
// went or a write failed.
bool WriteAll(int fd, std::string_view data);

// A pipe between the agent and a child it starts.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Opens p, both ends close-on-exec and above the standard three: were the
// agent started with one of those closed, an end could land on 0, 1 or 2
// and be clobbered (or keep its close-on-exec flag, or be closed) when a
// child's streams are set up. Fails with "pipe2: REASON" or "fcntl:
// REASON".
Error MakePipe(Pipe& p);

}  // namespace quorvane::platform
