/*
 * Decodes and builds the fields of a message. The reads that can fail check the size before they
 * store or consume anything, so a failure leaves both the output and the position alone. Texts
 * come back as views into the message, whose bytes must stay in place while they are used. The
 * wider Put functions are built from the narrower ones, low part first.
 */
#include "platform/mysql_wire.h"

namespace quorvane::platform::mysql {
namespace {

// n little-endian bytes as an unsigned number. REQUIRES: n <= 8, n <= size.
uint64_t LittleEndian(std::string_view bytes, size_t n) {
  uint64_t v = 0;
  // Going from the last byte down leaves the first one lowest: 01 02 becomes 0x0201, or 513. The
  // cast keeps bytes from 0x80 up from being sign-extended where char is signed.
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
  // Width is still 0 for 0xfb and 0xff, which are refused here. For fc 2c 01 the width is 2, the
  // value 300, and three bytes are consumed.
  if (width == 0 || rest_.size() < 1 + width) return false;
  *v = LittleEndian(rest_.substr(1), width);
  rest_.remove_prefix(1 + width);
  return true;
}

bool WireReader::LenencText(std::string_view* v) {
  // Works on a copy, so a valid length followed by too few bytes does not use up the length. The
  // comparison is made in 64 bits, before n is narrowed to size_t.
  WireReader probe = *this;
  uint64_t n = 0;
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
  // 0x123456 goes out as 56 34 12; bits above the 24th are dropped.
  PutU16(out, static_cast<uint16_t>(v & 0xffff));
  PutU8(out, static_cast<uint8_t>((v >> 16) & 0xff));
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v & 0xffff));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}

void PutZeroText(std::string& out, std::string_view text) {
  // A zero byte inside text would make ZeroText stop there when reading it back.
  out.append(text);
  out.push_back('\0');
}

}  // namespace quorvane::platform::mysql
