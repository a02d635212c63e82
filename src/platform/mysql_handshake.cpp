/*
 * Reads the server's greeting and builds the client's login message, as plain functions over byte
 * strings that do no input or output. The capability bits tie them together: ParseGreeting takes
 * the server's from the greeting, ClientCapabilities works out the client's from those, and
 * LoginMessage puts them on the wire and lets them decide whether the method's name is written.
 */
#include "platform/mysql_handshake.h"

#include "platform/mysql_packets.h"
#include "platform/mysql_replies.h"
#include "platform/mysql_wire.h"

namespace quorvane::platform::mysql {
namespace {

constexpr uint8_t kProtocolVersion = 10;
constexpr uint8_t kUtf8mb4GeneralCi = 45;
constexpr size_t kScrambleLength = 20;
constexpr size_t kScrambleHead = 8;  // the part before the capabilities

}  // namespace

Result<Greeting> ParseGreeting(std::string_view payload) {
  Result<Greeting> result;
  // A server that turns the client away at once sends an ERR message in place of the greeting.
  // Checking for it first keeps the server's own reason instead of reporting a wrong protocol
  // version.
  if (IsErr(payload)) {
    result.err = ServerError(payload);
    return result;
  }
  auto malformed = [&result](const char* what) {
    result.err = Error(std::string("malformed greeting from the server: ") + what);
    return result;
  };
  WireReader r(payload);
  uint8_t version = 0;
  std::string_view server_version, head;
  uint16_t caps_low = 0, status = 0, caps_high = 0;
  uint8_t charset = 0, data_length = 0;  // data_length: announced, not relied on
  if (!r.U8(&version)) return malformed("empty");
  if (version != kProtocolVersion) {
    result.err = Error("the server speaks protocol version " + std::to_string(version) + ", not " +
                       std::to_string(kProtocolVersion));
    return result;
  }
  if (!r.ZeroText(&server_version) || !r.Skip(4) || !r.Bytes(kScrambleHead, &head) || !r.Skip(1) ||
      !r.U16(&caps_low)) {
    return malformed("cut short");
  }
  Greeting& g = result.value;
  g.capabilities = caps_low;
  // Servers without the 4.1 protocol end the greeting here.
  if (!r.U8(&charset) || !r.U16(&status) || !r.U16(&caps_high) || !r.U8(&data_length) ||
      !r.Skip(10)) {
    return malformed("cut short");
  }
  // Widened before the shift, as a uint16_t would become an int, which 0x8000 << 16 does not fit.
  // A high half of 0x0008 becomes 0x00080000.
  g.capabilities |= static_cast<uint32_t>(caps_high) << 16;
  if (!(g.capabilities & kClientProtocol41) || !(g.capabilities & kClientSecureConnection)) {
    result.err = Error("the server does not offer the 4.1 protocol");
    return result;
  }
  // The rest of the challenge, up to its terminating zero (servers make
  // challenges of bytes other than zero). It is 12 bytes as a rule, but a
  // server may send fewer, and the method's name starts right after it.
  std::string_view tail;
  if (!r.ZeroText(&tail)) return malformed("challenge cut short");
  g.scramble.assign(head);
  // At most 12 bytes join the 8 of the head: a tail of 5 gives a challenge of 13, and a longer one
  // is cut so that the whole is 20.
  g.scramble.append(tail.substr(0, kScrambleLength - kScrambleHead));
  if (g.capabilities & kClientPluginAuth) {
    // Some servers leave out the name's terminating zero.
    std::string_view method;
    if (!r.ZeroText(&method)) method = r.Rest();
    g.method.assign(method);
  }
  return result;
}

uint32_t ClientCapabilities(uint32_t server_capabilities) {
  uint32_t caps = kClientLongPassword | kClientLongFlag | kClientProtocol41 | kClientTransactions |
                  kClientSecureConnection;
  caps |= server_capabilities & (kClientPluginAuth | kClientDeprecateEof);
  return caps;
}

Result<std::string> LoginMessage(uint32_t capabilities, std::string_view user,
                                 std::string_view answer, std::string_view method) {
  Result<std::string> result;
  // The name ends at its first zero on the wire. With an a, a zero and a b, the b (0x62) would be
  // read as an answer length of 98.
  if (user.find('\0') != std::string_view::npos) {
    result.err = Error("the user name holds a zero byte");
    return result;
  }
  if (answer.size() > 0xff) {
    result.err = Error("the login answer is too long");
    return result;
  }
  std::string& out = result.value;
  PutU32(out, capabilities);
  PutU32(out, static_cast<uint32_t>(kMaxMessage));
  PutU8(out, kUtf8mb4GeneralCi);
  out.append(23, '\0');
  PutZeroText(out, user);
  PutU8(out, static_cast<uint8_t>(answer.size()));
  out.append(answer);
  if (capabilities & kClientPluginAuth) PutZeroText(out, method);
  return result;
}

// Control bytes, newlines among them, and each byte beyond ASCII become '?', so the result stays
// on one line. Text past 64 bytes is dropped without a mark.
std::string Printable(std::string_view server_text) {
  constexpr size_t kMax = 64;
  std::string out;
  for (char c : server_text.substr(0, kMax)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  return out;
}

}  // namespace quorvane::platform::mysql
