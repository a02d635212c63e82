// What the three login methods the client takes part in send for a
// password, computed with libcrypto. The scramble is the server's random
// challenge (20 bytes from the greeting or a switch request). None of these
// keeps or logs the password.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvane::platform::mysql {

// mysql_native_password: SHA1(password) XOR SHA1(scramble, SHA1(SHA1(password))).
// Empty for an empty password.
std::string NativeAnswer(std::string_view password, std::string_view scramble);

// caching_sha2_password's first answer:
// SHA256(password) XOR SHA256(SHA256(SHA256(password)), scramble).
// Empty for an empty password.
std::string CachingSha2Answer(std::string_view password, std::string_view scramble);

// The password for the exchanges that carry it whole: the password and a
// zero byte, XORed with the scramble (repeated), encrypted with RSA-OAEP
// under the server's public key, given as PEM. Fails on a key that is not
// an RSA public key, has fewer than 2048 bits or is too short for the
// password.
Result<std::string> RsaPassword(std::string_view pem_key, std::string_view password,
                                std::string_view scramble);

}  // namespace quorvane::platform::mysql
