/*
 * Frames messages into packets and puts them back together. Read takes a four-byte header and then
 * its payload, both through ReadExactly, until a packet below the maximum length ends the message;
 * Write builds its packets in one buffer and hands them to the transport in a single call. Both
 * advance the same counter: after StartCommand a one-packet command goes out as 0 and its reply
 * must begin with 1.
 */
#include "platform/mysql_packets.h"

#include <algorithm>

#include "platform/mysql_wire.h"

namespace quorvane::platform::mysql {
namespace {

// How much of a payload is made room for ahead of its bytes.
constexpr size_t kReadStep = 64 * 1024;

}  // namespace

Error PacketChannel::ReadExactly(size_t n, std::string* into) {
  while (n > 0) {
    size_t have = into->size();
    size_t step = std::min(n, kReadStep);
    into->resize(have + step);
    Result<size_t> got = transport_.Read(into->data() + have, step);
    if (got.err.ok() && got.value == 0) got.err = Error("the server closed the connection");
    if (!got.err.ok()) {
      // Drops the room made for this step, so into holds only bytes that really arrived.
      into->resize(have);
      lost_ = true;
      log_.Print("[mysql] connection broken while reading the server's reply: " +
                 got.err.message());
      return got.err;
    }
    size_t used = std::min(got.value, step);
    into->resize(have + used);
    n -= used;
  }
  return Error();
}

Error PacketChannel::Read(std::string* payload) {
  payload->clear();
  std::string head;
  for (;;) {
    head.clear();
    if (Error err = ReadExactly(4, &head); !err.ok()) return err;
    WireReader header(head);
    uint32_t length = 0;
    uint8_t seq = 0;
    header.U24(&length);
    header.U8(&seq);
    if (seq != next_seq_) return Error("the server's packets are out of sequence");
    ++next_seq_;
    // The payload never exceeds the limit here, so the subtraction cannot wrap. With a limit of
    // 100 and 60 bytes held, a length of 40 passes and 41 is refused before its bytes are read.
    if (length > max_message_ - payload->size()) {
      return Error("the server's reply is longer than " + std::to_string(max_message_) + " bytes");
    }
    if (Error err = ReadExactly(length, payload); !err.ok()) return err;
    if (length < kMaxPacketPayload) return Error();
  }
}

Error PacketChannel::Write(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  // A payload that fills its last packet exactly is ended by an empty one.
  for (;;) {
    size_t n = std::min(payload.size(), kMaxPacketPayload);
    PutU24(out, static_cast<uint32_t>(n));
    PutU8(out, next_seq_++);
    out.append(payload.substr(0, n));
    payload.remove_prefix(n);
    if (n < kMaxPacketPayload) break;
  }
  Error err = transport_.Write(out);
  if (!err.ok()) lost_ = true;
  return err;
}

}  // namespace quorvane::platform::mysql
