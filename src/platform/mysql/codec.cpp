/*
 * Turns bytes received from the server into fields and whole messages, and messages into numbered
 * packets. Each read in WireReader checks the size first and moves its view only on success.
 * PacketChannel takes in a message through ReadExactly, once for the four-byte header and once for
 * the payload of each packet. Reads and writes share next_seq_, so they must follow the order of
 * the conversation.
 */
#include "platform/mysql/codec.h"

#include <algorithm>

#include "platform/mysql/protocol.h"

namespace quorvane::platform::mysql {
namespace {

// How much of a payload is made room for ahead of its bytes.
constexpr size_t kReadStep = 64 * 1024;
// Enough of the server's error text to tell what went wrong.
constexpr size_t kMaxErrorText = 256;

// n little-endian bytes as an unsigned number. REQUIRES: n <= 8, n <= size.
uint64_t LittleEndian(std::string_view bytes, size_t n) {
  uint64_t v = 0;
  // Starts at the last, most significant byte, so each earlier byte is shifted in below it: 0x34
  // 0x12 gives 0x12, then 0x1234.
  for (size_t i = n; i > 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[i - 1]);
  return v;
}

}  // namespace

bool WireReader::U8(uint8_t* v) {
  if (rest_.empty()) return false;
  *v = static_cast<uint8_t>(rest_[0]);
  rest_.remove_prefix(1);
  return true;
}

bool WireReader::Peek(uint8_t* v) const {
  if (rest_.empty()) return false;
  *v = static_cast<uint8_t>(rest_[0]);
  return true;
}

bool WireReader::U16(uint16_t* v) {
  if (rest_.size() < 2) return false;
  *v = static_cast<uint16_t>(LittleEndian(rest_, 2));
  rest_.remove_prefix(2);
  return true;
}

bool WireReader::U24(uint32_t* v) {
  if (rest_.size() < 3) return false;
  *v = static_cast<uint32_t>(LittleEndian(rest_, 3));
  rest_.remove_prefix(3);
  return true;
}

bool WireReader::U32(uint32_t* v) {
  if (rest_.size() < 4) return false;
  *v = static_cast<uint32_t>(LittleEndian(rest_, 4));
  rest_.remove_prefix(4);
  return true;
}

bool WireReader::LenencInt(uint64_t* v) {
  if (rest_.empty()) return false;
  auto first = static_cast<uint8_t>(rest_[0]);
  size_t width = 0;  // bytes after the first one
  if (first < 0xfb) {
    *v = first;
    rest_.remove_prefix(1);
    return true;
  }
  if (first == 0xfc) width = 2;
  if (first == 0xfd) width = 3;
  if (first == 0xfe) width = 8;
  // width is still 0 for 0xfb and 0xff, so they fail here before anything is consumed. For fc 2c
  // 01 the width is 2, the value is 0x012c, or 300, and three bytes are consumed.
  if (width == 0 || rest_.size() < 1 + width) return false;
  *v = LittleEndian(rest_.substr(1), width);
  rest_.remove_prefix(1 + width);
  return true;
}

bool WireReader::LenencText(std::string_view* v) {
  // Works on a copy, because the length may be whole while the text is not. Assigning the copy
  // back only at the end leaves this reader before the length on failure.
  WireReader probe = *this;
  uint64_t n = 0;
  // n is compared as 64 bits, so the casts to size_t below can't cut off a length the server sent.
  if (!probe.LenencInt(&n) || n > probe.left()) return false;
  *v = probe.rest_.substr(0, static_cast<size_t>(n));
  probe.rest_.remove_prefix(static_cast<size_t>(n));
  *this = probe;
  return true;
}

bool WireReader::ZeroText(std::string_view* v) {
  size_t end = rest_.find('\0');
  if (end == std::string_view::npos) return false;
  *v = rest_.substr(0, end);
  rest_.remove_prefix(end + 1);
  return true;
}

bool WireReader::Bytes(size_t n, std::string_view* v) {
  if (rest_.size() < n) return false;
  *v = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

bool WireReader::Skip(size_t n) {
  if (rest_.size() < n) return false;
  rest_.remove_prefix(n);
  return true;
}

std::string_view WireReader::Rest() {
  std::string_view all = rest_;
  rest_ = {};
  return all;
}

void PutU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }

void PutU16(std::string& out, uint16_t v) {
  PutU8(out, static_cast<uint8_t>(v & 0xff));
  PutU8(out, static_cast<uint8_t>(v >> 8));
}

void PutU24(std::string& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v & 0xffff));
  PutU8(out, static_cast<uint8_t>((v >> 16) & 0xff));
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v & 0xffff));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}

void PutZeroText(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

Error PacketChannel::ReadExactly(size_t n, std::string* into) {
  while (n > 0) {
    size_t have = into->size();
    size_t step = std::min(n, kReadStep);
    into->resize(have + step);
    Result<size_t> got = transport_.Read(into->data() + have, step);
    // A read of zero bytes counts as a closed stream; without this n would stay the same and the
    // loop would not end.
    if (got.err.ok() && got.value == 0) got.err = Error("the server closed the connection");
    if (!got.err.ok()) {
      // Drops the room made for bytes that did not come; bytes from earlier turns stay in *into.
      into->resize(have);
      lost_ = true;
      log_.Print("[mysql] connection broken while reading the server's reply: " +
                 got.err.message());
      return got.err;
    }
    // Only the bytes that arrived are kept. The min also keeps n from wrapping below zero should
    // the transport report more than step.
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
    // Fails without setting lost_, since the stream itself did not break. next_seq_ is one byte
    // wide and goes from 255 back to 0.
    if (seq != next_seq_) return Error("the server's packets are out of sequence");
    ++next_seq_;
    // The payload never exceeds max_message_, so the subtraction can't wrap. With the default
    // limit, one full packet leaves 16777216 - 16777215 = 1 byte for the next.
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
    // Goes on from the last number read or sent, so an answer to packet 1 gets number 2.
    PutU8(out, next_seq_++);
    out.append(payload.substr(0, n));
    payload.remove_prefix(n);
    if (n < kMaxPacketPayload) break;
  }
  Error err = transport_.Write(out);
  if (!err.ok()) lost_ = true;
  return err;
}

bool IsOk(std::string_view reply) { return !reply.empty() && reply[0] == kOkMarker; }

bool IsErr(std::string_view reply) { return !reply.empty() && reply[0] == kErrMarker; }

bool IsEnd(std::string_view reply, bool deprecate_eof) {
  if (reply.empty() || reply[0] != kEofMarker) return false;
  // A row may also start with 0xfe (an 8-byte length), but such a row is
  // longer than either form of the end marker.
  return deprecate_eof ? reply.size() < kMaxPacketPayload : reply.size() < kMaxEofLength;
}

Error ServerError(std::string_view reply) {
  WireReader r(reply);
  uint8_t marker = 0;
  uint16_t code = 0;
  if (!r.U8(&marker) || !r.U16(&code)) return Error("the server answered with an error");
  std::string_view text = r.Rest();
  // The five-character SQL state after '#', when the server sends one.
  if (text.size() >= 6 && text[0] == '#') text.remove_prefix(6);
  if (text.size() > kMaxErrorText) text = text.substr(0, kMaxErrorText);
  return Error("the server answered with error " + std::to_string(code) + ": " + std::string(text));
}

}  // namespace quorvane::platform::mysql
