// The values of the MySQL client/server protocol (version 10 greeting,
// protocol 4.1, text protocol) that this client uses, in one place: the
// packet frame, the capability bits, the first bytes that tell replies
// apart, the commands and the login methods' names and markers. The code
// that reads and writes them lives in codec.h (fields, packets, status
// replies), login.h, result.h and session.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::platform::mysql {

// ---- the packet frame ----------------------------------------------------
// Every message travels as packets of a 3-byte length, a 1-byte sequence
// number and at most this many bytes of payload; a packet this long is
// continued by the next one.
inline constexpr size_t kMaxPacketPayload = 0xffffff;

// ---- the greeting and the login message ----------------------------------
inline constexpr uint8_t kProtocolVersion = 10;
// utf8mb4_general_ci, the collation the client announces.
inline constexpr uint8_t kUtf8mb4GeneralCi = 45;
// The server's challenge: its first part before the capabilities, and the
// part of it the login methods use.
inline constexpr size_t kScrambleHead = 8;
inline constexpr size_t kScrambleLength = 20;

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

// ---- the first byte of a reply -------------------------------------------
inline constexpr char kOkMarker = '\x00';
inline constexpr char kErrMarker = '\xff';
// EOF; also a login method switch request, and the first byte of a
// length-encoded integer of 8 bytes.
inline constexpr char kEofMarker = '\xfe';
inline constexpr char kSwitchRequest = '\xfe';
// More login data (a caching_sha2_password status, a public key).
inline constexpr char kMoreData = '\x01';
// An answer to a query asking for a local file; in a row, a NULL column.
inline constexpr char kLocalFileRequest = '\xfb';
inline constexpr uint8_t kNullColumn = 0xfb;
// The EOF message is shorter than this; with deprecate_eof the OK that
// stands in for it is shorter than a full packet.
inline constexpr size_t kMaxEofLength = 9;

// ---- commands ------------------------------------------------------------
inline constexpr char kQuitCommand = '\x01';
inline constexpr char kQueryCommand = '\x03';

// ---- login methods -------------------------------------------------------
inline constexpr std::string_view kNativePassword = "mysql_native_password";
inline constexpr std::string_view kCachingSha2Password = "caching_sha2_password";
inline constexpr std::string_view kSha256Password = "sha256_password";
// The method a bare (pre-4.1) switch request asks for.
inline constexpr std::string_view kOldPassword = "mysql_old_password";
// caching_sha2_password's more-data values, and the client's key requests.
inline constexpr std::string_view kFastAuthOk = "\x03";
inline constexpr std::string_view kFullAuthNeeded = "\x04";
inline constexpr std::string_view kCachingSha2KeyRequest = "\x02";
inline constexpr std::string_view kSha256KeyRequest = "\x01";

}  // namespace quorvane::platform::mysql
