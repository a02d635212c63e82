// The login conversation, from the first answer to the server's verdict.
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

#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"
#include "platform/mysql_handshake.h"
#include "platform/mysql_packets.h"

namespace quorvane::platform::mysql {

// Logs in as user with password after greeting has been read from
// channel. Returns the capabilities both sides agreed on; fails with the
// server's error, on a refused method, or on a broken or senseless reply.
Result<uint32_t> LogIn(PacketChannel& channel, const Greeting& greeting, std::string_view user,
                       std::string_view password, Logger& log);

}  // namespace quorvane::platform::mysql
