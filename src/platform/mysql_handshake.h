// The two messages that open a session: the server's greeting (protocol
// version 10) and the client's login message (the protocol-4.1 handshake
// response). The client asks for no TLS, no compression, no default schema
// and no local files, and announces utf8mb4_general_ci (collation 45).
#pragma once

#include <cstdint>
#include <string>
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

struct Greeting {
  uint32_t capabilities = 0;
  std::string scramble;  // the 20-byte challenge
  std::string method;    // the login method named; empty when none is
};

// Reads a greeting. An ERR message in its place (a server refusing the
// connection) fails with the server's error; so does a greeting of another
// protocol version, one without the 4.1 protocol, or one cut short.
Result<Greeting> ParseGreeting(std::string_view payload);

// The capabilities the client asks for, given the server's.
uint32_t ClientCapabilities(uint32_t server_capabilities);

// The login message: the user name as given (empty allowed), the first
// answer of the login method, and the method's name when the capabilities
// carry plugin authentication. Fails for a user name holding a zero byte
// or an answer longer than 255 bytes.
Result<std::string> LoginMessage(uint32_t capabilities, std::string_view user,
                                 std::string_view answer, std::string_view method);

// A name the server sent, fit for a log line: printable ASCII only (other
// bytes as '?'), at most 64 characters.
std::string Printable(std::string_view server_text);

}  // namespace quorvane::platform::mysql
