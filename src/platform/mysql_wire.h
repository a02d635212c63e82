// The field encodings of the MySQL client/server protocol: little-endian
// integers, length-encoded integers and texts, zero-terminated texts.
// WireReader walks the bytes of one received message and never reads past
// them: every read says whether the whole field was there, and a failed
// read leaves the reader where it was. The Put functions append fields to
// a message being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::platform::mysql {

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

}  // namespace quorvane::platform::mysql
