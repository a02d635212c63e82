// The server's short status replies: OK, ERR and EOF. They share the
// first byte of a message with the other replies, so each test below also
// looks at the length where the protocol tells them apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace quorvane::platform::mysql {

// Capability bits of the handshake, as both sides announce them.
inline constexpr uint32_t kClientLongPassword = 0x1;
inline constexpr uint32_t kClientLongFlag = 0x4;
inline constexpr uint32_t kClientConnectWithDb = 0x8;
inline constexpr uint32_t kClientCompress = 0x20;
inline constexpr uint32_t kClientLocalFiles = 0x80;
inline constexpr uint32_t kClientProtocol41 = 0x200;
inline constexpr uint32_t kClientSsl = 0x800;
inline constexpr uint32_t kClientTransactions = 0x2000;
inline constexpr uint32_t kClientSecureConnection = 0x8000;
inline constexpr uint32_t kClientPluginAuth = 0x80000;
inline constexpr uint32_t kClientDeprecateEof = 0x1000000;

bool IsOk(std::string_view reply);
bool IsErr(std::string_view reply);
// The end of a list of column definitions or of rows: the EOF message, or
// with deprecate_eof negotiated the OK message that stands in its place.
bool IsEnd(std::string_view reply, bool deprecate_eof);
// The error an ERR message carries: "the server answered with error
// CODE: TEXT", its text cut short when long. REQUIRES: IsErr(reply).
Error ServerError(std::string_view reply);

}  // namespace quorvane::platform::mysql
