// The server's short status replies: OK, ERR and EOF. They share the
// first byte of a message with the other replies, so each test below also
// looks at the length where the protocol tells them apart.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace quorvane::platform::mysql {

bool IsOk(std::string_view reply);
bool IsErr(std::string_view reply);
// The end of a list of column definitions or of rows: the EOF message, or
// with deprecate_eof negotiated the OK message that stands in its place.
bool IsEnd(std::string_view reply, bool deprecate_eof);
// The error an ERR message carries: "the server answered with error
// CODE: TEXT", its text cut short when long. REQUIRES: IsErr(reply).
Error ServerError(std::string_view reply);

}  // namespace quorvane::platform::mysql
