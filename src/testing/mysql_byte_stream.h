// A MySQL transport over a buffer: the server's bytes come from a fixed
// text, handed out at most `step` bytes per read so that messages arrive
// in pieces, and what the client sends is appended to a text the caller
// keeps (it outlives the stream, which the session owns). For tests and
// the fuzz target, which drive the protocol code without a socket.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/mysql/codec.h"

namespace quorvane::testing {

class MySqlByteStream : public platform::mysql::MySqlTransport {
 public:
  MySqlByteStream(std::string server_bytes, std::string* sent, size_t step = 1 << 16)
      : in_(std::move(server_bytes)), sent_(sent), step_(std::max<size_t>(step, 1)) {}

  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == in_.size()) return platform::Error("the server closed the connection");
    size_t got = std::min({n, step_, in_.size() - pos_});
    std::memcpy(buf, in_.data() + pos_, got);
    pos_ += got;
    return {got, {}};
  }

  platform::Error Write(std::string_view bytes) override {
    sent_->append(bytes);
    return {};
  }

 private:
  std::string in_;
  std::string* sent_;
  size_t step_;
  size_t pos_ = 0;
};

}  // namespace quorvane::testing
