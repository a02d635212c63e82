// The login, from the server's greeting to its verdict. The greeting
// (protocol version 10) names the server's capabilities, its challenge and
// the login method it wants; the client's login message (the protocol-4.1
// handshake response) asks for no TLS, no compression, no default schema
// and no local files, and announces utf8mb4_general_ci.
//
// The client takes part in three methods: mysql_native_password,
// caching_sha2_password and sha256_password. The two sha2 methods, where
// they need the password itself on this unencrypted connection, ask the
// server for its RSA public key and send the password encrypted with it.
// A greeting that names any other method (mysql_old_password,
// mysql_clear_password, ...) is answered with mysql_native_password, the
// server being free to ask for a switch; a switch request to any other
// method ends the login before anything more is sent. Declining a method
// writes one "[mysql] " line, naming the method and never the password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"
#include "platform/mysql/codec.h"

namespace quorvane::platform::mysql {

struct Greeting {
  uint32_t capabilities = 0;
  std::string scramble;  // the challenge, 20 bytes from servers as a rule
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

// Logs in as user with password after greeting has been read from
// channel. Returns the capabilities both sides agreed on; fails with the
// server's error, on a refused method, or on a broken or senseless reply.
Result<uint32_t> LogIn(PacketChannel& channel, const Greeting& greeting, std::string_view user,
                       std::string_view password, Logger& log);

}  // namespace quorvane::platform::mysql
