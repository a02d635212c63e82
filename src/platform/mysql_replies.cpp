#include "platform/mysql_replies.h"

#include <string>

#include "platform/mysql_packets.h"
#include "platform/mysql_wire.h"

namespace quorvane::platform::mysql {
namespace {

// Enough of the server's error text to tell what went wrong.
constexpr size_t kMaxErrorText = 256;

}  // namespace

bool IsOk(std::string_view reply) { return !reply.empty() && reply[0] == '\x00'; }

bool IsErr(std::string_view reply) { return !reply.empty() && reply[0] == '\xff'; }

bool IsEnd(std::string_view reply, bool deprecate_eof) {
  if (reply.empty() || reply[0] != '\xfe') return false;
  // A row may also start with 0xfe (an 8-byte length), but such a row is
  // longer than either form of the end marker.
  return deprecate_eof ? reply.size() < kMaxPacketPayload : reply.size() < 9;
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
