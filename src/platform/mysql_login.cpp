#include "platform/mysql_login.h"

#include <optional>
#include <string>

#include "platform/mysql_auth.h"
#include "platform/mysql_replies.h"
#include "platform/mysql_wire.h"

namespace quorvane::platform::mysql {
namespace {

constexpr size_t kScrambleLength = 20;
// Replies taken before the server must have decided: a switch, a key
// exchange and the verdict fit well inside.
constexpr int kMaxReplies = 8;
// The first byte of the replies that carry more login data or a switch.
constexpr char kMoreData = '\x01';
constexpr char kSwitchRequest = '\xfe';
// caching_sha2_password's more-data values, and the client's key request.
constexpr std::string_view kFastAuthOk = "\x03";
constexpr std::string_view kFullAuthNeeded = "\x04";
constexpr std::string_view kCachingSha2KeyRequest = "\x02";
constexpr std::string_view kSha256KeyRequest = "\x01";

bool Supported(std::string_view method) {
  return method == kNativePassword || method == kCachingSha2Password || method == kSha256Password;
}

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
  Result<std::optional<std::string>> out;
  if (m.name == kCachingSha2Password && !m.key_requested) {
    if (data == kFastAuthOk) return out;
    if (data == kFullAuthNeeded) {
      m.key_requested = true;
      out.value = std::string(kCachingSha2KeyRequest);
      return out;
    }
  } else if (m.name != kNativePassword && m.key_requested && !m.password_sent) {
    // data is the server's public key.
    Result<std::string> encrypted = RsaPassword(data, password, m.scramble);
    m.password_sent = true;
    out.err = encrypted.err;
    out.value = std::move(encrypted.value);
    return out;
  }
  out.err = Unexpected();
  return out;
}

}  // namespace

Result<uint32_t> LogIn(PacketChannel& channel, const Greeting& greeting, std::string_view user,
                       std::string_view password, Logger& log) {
  Result<uint32_t> result;
  uint32_t caps = ClientCapabilities(greeting.capabilities);
  Method m{std::string(kNativePassword), greeting.scramble};
  if ((caps & kClientPluginAuth) && !greeting.method.empty()) {
    if (Supported(greeting.method)) {
      m.name = greeting.method;
    } else {
      log.Print("[mysql] declining the login method " + Printable(greeting.method) +
                " named by the server; answering with mysql_native_password");
    }
  }
  Result<std::string> login = LoginMessage(caps, user, FirstAnswer(m, password), m.name);
  if (!login.err.ok()) {
    result.err = login.err;
    return result;
  }
  if (Error err = channel.Write(login.value); !err.ok()) {
    result.err = err;
    return result;
  }

  bool switched = false;
  std::string reply;
  for (int i = 0; i < kMaxReplies; ++i) {
    if (Error err = channel.Read(&reply); !err.ok()) {
      result.err = err;
      return result;
    }
    if (IsOk(reply)) {
      result.value = caps;
      return result;
    }
    if (IsErr(reply)) {
      result.err = ServerError(reply);
      return result;
    }
    std::string answer;
    if (reply.empty()) {
      result.err = Unexpected();
      return result;
    }
    if (reply[0] == kSwitchRequest && !switched) {
      WireReader r(std::string_view(reply).substr(1));
      std::string_view name, data;
      // A bare request is the pre-4.1 one, for mysql_old_password.
      if (r.empty()) {
        name = "mysql_old_password";
      } else if (!r.ZeroText(&name)) {
        name = r.Rest();
      }
      data = r.Rest();
      if (!Supported(name)) {
        log.Print("[mysql] declining the login method " + Printable(name) +
                  " the server asks to switch to");
        result.err = Error("the server asks for the login method " + Printable(name) +
                           ", which this client does not use");
        return result;
      }
      if (data.size() < kScrambleLength) {
        result.err = Error("malformed switch request from the server");
        return result;
      }
      switched = true;
      m = Method{std::string(name), std::string(data.substr(0, kScrambleLength))};
      answer = FirstAnswer(m, password);
    } else if (reply[0] == kMoreData) {
      auto more = AnswerMoreData(m, std::string_view(reply).substr(1), password);
      if (!more.err.ok()) {
        result.err = more.err;
        return result;
      }
      if (!more.value) continue;
      answer = std::move(*more.value);
    } else {
      result.err = Unexpected();
      return result;
    }
    if (Error err = channel.Write(answer); !err.ok()) {
      result.err = err;
      return result;
    }
  }
  result.err = Error("the server did not decide on the login");
  return result;
}

}  // namespace quorvane::platform::mysql
