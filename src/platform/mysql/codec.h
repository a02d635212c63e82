// The MySQL protocol's encoding, from the bytes of a field up to whole
// messages:
// - WireReader walks the bytes of one received message (little-endian
//   integers, length-encoded integers and texts, zero-terminated texts)
//   and never reads past them: every read says whether the whole field was
//   there, and a failed read leaves the reader where it was. The Put
//   functions append fields to a message being built.
// - PacketChannel reads and writes whole messages over a MySqlTransport
//   (packets of a 3-byte length, a sequence number and at most 0xffffff
//   bytes; a longer message goes on in further packets, the last one
//   shorter), checks the sequence numbers and refuses a message longer than
//   its limit before holding it: the payload grows only as its bytes
//   arrive, so a length the server claims costs nothing by itself. A stream
//   that fails while a message is read writes one "[mysql] " line.
// - The status replies OK, ERR and EOF, which share the first byte of a
//   message with other replies, so each test also looks at the length
//   where the protocol tells them apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::platform::mysql {

// ---- fields --------------------------------------------------------------

class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}

  bool U8(uint8_t* v);
  // The next byte, left unread.
  bool Peek(uint8_t* v) const;
  bool U16(uint16_t* v);
  bool U24(uint32_t* v);
  bool U32(uint32_t* v);
  // A length-encoded integer. False for the first bytes 0xfb (the NULL
  // marker of a row) and 0xff, which start no integer.
  bool LenencInt(uint64_t* v);
  // A length-encoded integer and that many bytes.
  bool LenencText(std::string_view* v);
  // The bytes up to the next zero byte, which is consumed and not returned;
  // false when no zero byte follows.
  bool ZeroText(std::string_view* v);
  // Exactly n bytes.
  bool Bytes(size_t n, std::string_view* v);
  bool Skip(size_t n);
  // Everything left, consumed.
  std::string_view Rest();

  size_t left() const { return rest_.size(); }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void PutU8(std::string& out, uint8_t v);
void PutU16(std::string& out, uint16_t v);
void PutU24(std::string& out, uint32_t v);
void PutU32(std::string& out, uint32_t v);
// The text and a terminating zero byte.
void PutZeroText(std::string& out, std::string_view text);

// ---- messages ------------------------------------------------------------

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
inline constexpr size_t kMaxMessage = size_t{16} << 20;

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

// ---- status replies ------------------------------------------------------

bool IsOk(std::string_view reply);
bool IsErr(std::string_view reply);
// The end of a list of column definitions or of rows: the EOF message, or
// with deprecate_eof negotiated the OK message that stands in its place.
bool IsEnd(std::string_view reply, bool deprecate_eof);
// The error an ERR message carries: "the server answered with error
// CODE: TEXT", its text cut short when long. REQUIRES: IsErr(reply).
Error ServerError(std::string_view reply);

}  // namespace quorvane::platform::mysql
