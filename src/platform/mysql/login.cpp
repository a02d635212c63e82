#include "platform/mysql/login.h"

#include <optional>
#include <string>

#include "platform/mysql/auth.h"
#include "platform/mysql/protocol.h"

namespace quorvane::platform::mysql {
namespace {

// Replies taken before the server must have decided: a switch, a key
// exchange and the verdict fit well inside.
constexpr int kMaxReplies = 8;
// How much of a method name the server sent goes into a log line.
constexpr size_t kMaxLoggedName = 64;

Error Malformed(const char* what) {
  return Error(std::string("malformed greeting from the server: ") + what);
}

bool Supported(std::string_view method) {
  return method == kNativePassword || method == kCachingSha2Password || method == kSha256Password;
}

// A method name the server sent, fit for a log line.
std::string Shown(std::string_view name) { return Quoted(name.substr(0, kMaxLoggedName)); }

// Where one login method stands in the conversation.
struct Method {
  std::string name;
  std::string scramble;
  bool key_requested = false;
  bool password_sent = false;  // the RSA-encrypted password went out
};

// The method's first answer to the scramble.
std::string FirstAnswer(Method& m, std::string_view password) {
  if (m.name == kNativePassword) return NativeAnswer(password, m.scramble);
  if (m.name == kCachingSha2Password) return CachingSha2Answer(password, m.scramble);
  // sha256_password has nothing to send but the password: ask for the key.
  if (password.empty()) return {};
  m.key_requested = true;
  return std::string(kSha256KeyRequest);
}

Error Unexpected() { return Error("unexpected reply from the server during login"); }

// The answer to a more-data reply (none when the verdict simply follows),
// or a failure.
Result<std::optional<std::string>> AnswerMoreData(Method& m, std::string_view data,
                                                  std::string_view password) {
  if (m.name == kCachingSha2Password && !m.key_requested) {
    if (data == kFastAuthOk) return {std::nullopt, {}};
    if (data == kFullAuthNeeded) {
      m.key_requested = true;
      return {std::string(kCachingSha2KeyRequest), {}};
    }
  } else if (m.name != kNativePassword && m.key_requested && !m.password_sent) {
    // data is the server's public key.
    Result<std::string> encrypted = RsaPassword(data, password, m.scramble);
    if (!encrypted.err.ok()) return encrypted.err;
    m.password_sent = true;
    return {std::move(encrypted.value), {}};
  }
  return Unexpected();
}

// The reply to a switch request: the new method's first answer, or a
// failure for a method this client does not use.
Result<std::string> AnswerSwitch(Method& m, std::string_view request, std::string_view password,
                                 Logger& log) {
  WireReader r(request.substr(1));
  std::string_view name;
  // A bare request is the pre-4.1 one, for mysql_old_password.
  if (r.empty()) {
    name = kOldPassword;
  } else if (!r.ZeroText(&name)) {
    name = r.Rest();
  }
  std::string_view data = r.Rest();
  if (!Supported(name)) {
    log.Print("[mysql] declining the login method " + Shown(name) +
              " the server asks to switch to");
    return Error("the server asks for the login method " + Shown(name) +
                 ", which this client does not use");
  }
  if (data.size() < kScrambleLength) return Error("malformed switch request from the server");
  m = Method{std::string(name), std::string(data.substr(0, kScrambleLength))};
  return {FirstAnswer(m, password), {}};
}

}  // namespace

Result<Greeting> ParseGreeting(std::string_view payload) {
  if (IsErr(payload)) return ServerError(payload);
  WireReader r(payload);
  uint8_t version = 0;
  std::string_view server_version, head;
  uint16_t caps_low = 0, status = 0, caps_high = 0;
  uint8_t charset = 0, data_length = 0;  // data_length: announced, not relied on
  if (!r.U8(&version)) return Malformed("empty");
  if (version != kProtocolVersion) {
    return Error("the server speaks protocol version " + std::to_string(version) + ", not " +
                 std::to_string(kProtocolVersion));
  }
  if (!r.ZeroText(&server_version) || !r.Skip(4) || !r.Bytes(kScrambleHead, &head) || !r.Skip(1) ||
      !r.U16(&caps_low)) {
    return Malformed("cut short");
  }
  Greeting g;
  g.capabilities = caps_low;
  // Servers without the 4.1 protocol end the greeting here.
  if (!r.U8(&charset) || !r.U16(&status) || !r.U16(&caps_high) || !r.U8(&data_length) ||
      !r.Skip(10)) {
    return Malformed("cut short");
  }
  g.capabilities |= static_cast<uint32_t>(caps_high) << 16;
  if (!(g.capabilities & kClientProtocol41) || !(g.capabilities & kClientSecureConnection)) {
    return Error("the server does not offer the 4.1 protocol");
  }
  // The rest of the challenge, up to its terminating zero (servers make
  // challenges of bytes other than zero). It is 12 bytes as a rule, but a
  // server may send fewer, and the method's name starts right after it.
  std::string_view tail;
  if (!r.ZeroText(&tail)) return Malformed("challenge cut short");
  g.scramble.assign(head);
  g.scramble.append(tail.substr(0, kScrambleLength - kScrambleHead));
  if (g.capabilities & kClientPluginAuth) {
    // Some servers leave out the name's terminating zero.
    std::string_view method;
    if (!r.ZeroText(&method)) method = r.Rest();
    g.method.assign(method);
  }
  return {std::move(g), {}};
}

uint32_t ClientCapabilities(uint32_t server_capabilities) {
  uint32_t caps = kClientLongPassword | kClientLongFlag | kClientProtocol41 | kClientTransactions |
                  kClientSecureConnection;
  caps |= server_capabilities & (kClientPluginAuth | kClientDeprecateEof);
  return caps;
}

Result<std::string> LoginMessage(uint32_t capabilities, std::string_view user,
                                 std::string_view answer, std::string_view method) {
  if (user.find('\0') != std::string_view::npos) return Error("the user name holds a zero byte");
  if (answer.size() > 0xff) return Error("the login answer is too long");
  std::string out;
  PutU32(out, capabilities);
  PutU32(out, static_cast<uint32_t>(kMaxMessage));
  PutU8(out, kUtf8mb4GeneralCi);
  out.append(23, '\0');
  PutZeroText(out, user);
  PutU8(out, static_cast<uint8_t>(answer.size()));
  out.append(answer);
  if (capabilities & kClientPluginAuth) PutZeroText(out, method);
  return {std::move(out), {}};
}

Result<uint32_t> LogIn(PacketChannel& channel, const Greeting& greeting, std::string_view user,
                       std::string_view password, Logger& log) {
  uint32_t caps = ClientCapabilities(greeting.capabilities);
  Method m{std::string(kNativePassword), greeting.scramble};
  if ((caps & kClientPluginAuth) && !greeting.method.empty()) {
    if (Supported(greeting.method)) {
      m.name = greeting.method;
    } else {
      log.Print("[mysql] declining the login method " + Shown(greeting.method) +
                " named by the server; answering with mysql_native_password");
    }
  }
  Result<std::string> login = LoginMessage(caps, user, FirstAnswer(m, password), m.name);
  if (!login.err.ok()) return login.err;
  if (Error err = channel.Write(login.value); !err.ok()) return err;

  bool switched = false;
  std::string reply;
  for (int i = 0; i < kMaxReplies; ++i) {
    if (Error err = channel.Read(&reply); !err.ok()) return err;
    if (IsOk(reply)) return {caps, {}};
    if (IsErr(reply)) return ServerError(reply);
    if (reply.empty()) return Unexpected();
    std::string answer;
    if (reply[0] == kSwitchRequest && !switched) {
      Result<std::string> first = AnswerSwitch(m, reply, password, log);
      if (!first.err.ok()) return first.err;
      switched = true;
      answer = std::move(first.value);
    } else if (reply[0] == kMoreData) {
      auto more = AnswerMoreData(m, std::string_view(reply).substr(1), password);
      if (!more.err.ok()) return more.err;
      if (!more.value) continue;
      answer = std::move(*more.value);
    } else {
      return Unexpected();
    }
    if (Error err = channel.Write(answer); !err.ok()) return err;
  }
  return Error("the server did not decide on the login");
}

}  // namespace quorvane::platform::mysql
