// The bytes a child of the agent's own sends back (forked.h): numbers and
// texts, each text after its length. Written by hand because the two ends
// are the same program and need nothing more; the reader still checks every
// length, as a child that was killed half-way sends a cut answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane::platform {

class WireWriter {
 public:
  void PutU64(uint64_t value) { out_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void PutText(std::string_view text) {
    PutU64(text.size());
    out_.append(text);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what a WireWriter wrote; every Get fails, and keeps failing, once
// the bytes run out.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : in_(bytes) {}
  bool GetU64(uint64_t& value) {
    if (!ok_ || in_.size() < sizeof value) return ok_ = false;
    std::memcpy(&value, in_.data(), sizeof value);
    in_.remove_prefix(sizeof value);
    return true;
  }
  bool GetText(std::string& text) {
    uint64_t size = 0;
    if (!GetU64(size) || in_.size() < size) return ok_ = false;
    text.assign(in_.substr(0, size));
    in_.remove_prefix(size);
    return true;
  }
  // True when every Get succeeded and nothing is left over.
  bool Done() const { return ok_ && in_.empty(); }

 private:
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace quorvane::platform
