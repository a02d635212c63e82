// The packet layer of the MySQL protocol: every message travels as packets
// of a 3-byte length, a 1-byte sequence number and at most 0xffffff bytes
// of payload; a longer message goes on in further packets, the last one
// shorter than that. PacketChannel reads and writes whole messages over a
// MySqlTransport, checks the sequence numbers and refuses a message longer
// than its limit before holding it: the payload grows only as its bytes
// arrive, so a length the server claims costs nothing by itself. A stream
// that fails while a message is read writes one "[mysql] " line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::platform::mysql {

// The byte stream under the packets: a socket for the real client, a
// buffer for the fuzz target.
class MySqlTransport {
 public:
  virtual ~MySqlTransport() = default;
  // Up to n bytes (at least one) into buf. Fails when the stream has ended,
  // broke, or a time limit ran out.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // All of bytes, or a failure.
  virtual Error Write(std::string_view bytes) = 0;
};

// The longest message taken from the server: 16 MiB.
constexpr size_t kMaxMessage = size_t{16} << 20;
// The longest payload of one packet; a packet this long is continued.
constexpr size_t kMaxPacketPayload = 0xffffff;

class PacketChannel {
 public:
  PacketChannel(MySqlTransport& transport, Logger& log, size_t max_message = kMaxMessage)
      : transport_(transport), log_(log), max_message_(max_message) {}

  // Reads one whole message into *payload (its earlier content is
  // dropped; its storage is reused). Fails on a broken stream, a packet out
  // of sequence or a message over the limit.
  Error Read(std::string* payload);
  // Sends payload as one message, split into packets as needed.
  Error Write(std::string_view payload);
  // A command starts a new exchange: sequence numbers begin again at 0.
  void StartCommand() { next_seq_ = 0; }
  // True once the stream itself failed (ended, broke or timed out) as
  // opposed to carrying bytes that make no sense.
  bool lost() const { return lost_; }

 private:
  Error ReadExactly(size_t n, std::string* into);

  MySqlTransport& transport_;
  Logger& log_;
  size_t max_message_;
  uint8_t next_seq_ = 0;
  bool lost_ = false;
};

}  // namespace quorvane::platform::mysql
