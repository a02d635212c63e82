/*
 * Plays a scripted MySQL server for a single client connection. The constructor binds the port and
 * starts a thread; Serve accepts one client, sends the greeting, judges the login as the script
 * says and answers queries with the scripted rows. What the client did is noted in record_, which
 * Wait and Finish return only after joining the thread, so it needs no lock. mu_ guards conn_fd_
 * and released_, which other threads use during the session. Wait lets the session end by itself,
 * while Finish also frees a held session and wakes the wait for a client.
 */
#include "testing/mysql_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace quorvane::testing {
namespace {

using Bytes = std::string;

// Capability bits of the protocol.
constexpr uint32_t kLongPassword = 1, kFoundRows = 2, kLongFlag = 4, kConnectWithDb = 8,
                   kLocalFiles = 0x80, kProtocol41 = 0x200, kSsl = 0x800, kTransactions = 0x2000,
                   kSecureConnection = 0x8000, kMultiResults = 0x20000, kPluginAuth = 0x80000,
                   kConnectAttrs = 0x100000, kPluginAuthLenencData = 0x200000,
                   kDeprecateEof = 0x1000000;
// Everything a client could want, TLS and local files included, so that
// the test sees what the client chose not to take.
constexpr uint32_t kServerCaps = kLongPassword | kFoundRows | kLongFlag | kConnectWithDb |
                                 kLocalFiles | kProtocol41 | kSsl | kTransactions |
                                 kSecureConnection | kMultiResults | kPluginAuth | kConnectAttrs |
                                 kPluginAuthLenencData;

constexpr int kIoLimitMs = 15000;  // a stuck client ends the session

// Low byte first: 1045, which is 0x0415, becomes 15 04.
void PutU16(Bytes& b, unsigned v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>((v >> 8) & 0xff);
}
void PutU32(Bytes& b, uint32_t v) {
  PutU16(b, v & 0xffff);
  PutU16(b, v >> 16);
}
// One length byte, then the text: "abc" becomes 03 and the three letters. In a row, the byte 0xfb
// in the length's place means NULL.
void PutLenenc(Bytes& b, const std::string& s) {
  // Short texts only: the peer never sends 251 bytes or more in one field.
  b += static_cast<char>(s.size());
  b += s;
}

// True also when the client has hung up, since the end of the stream is readable. A time-out or a
// failed poll gives false; ms 0 only looks.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The limit holds for each wait, not for the whole read: every piece that arrives starts a new 15
// seconds.
bool ReadFull(int fd, char* buf, size_t n) {
  while (n > 0) {
    if (!WaitReadable(fd, kIoLimitMs)) return false;
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One packet: the payload, with seq set to its sequence number.
std::optional<Bytes> ReadPacket(int fd, uint8_t* seq) {
  unsigned char head[4];
  if (!ReadFull(fd, reinterpret_cast<char*>(head), 4)) return std::nullopt;
  // Three length bytes, low byte first: 05 01 00 is 5 + 256 = 261.
  size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
  *seq = head[3];
  Bytes payload(len, '\0');
  if (len > 0 && !ReadFull(fd, payload.data(), len)) return std::nullopt;
  return payload;
}

Bytes Packet(uint8_t seq, const Bytes& payload) {
  Bytes out;
  out += static_cast<char>(payload.size() & 0xff);
  out += static_cast<char>((payload.size() >> 8) & 0xff);
  out += static_cast<char>((payload.size() >> 16) & 0xff);
  out += static_cast<char>(seq);
  out += payload;
  return out;
}

// False once the client has gone.
bool WritePacket(int fd, uint8_t seq, const Bytes& payload) {
  Bytes out = Packet(seq, payload);
  // The socket blocks, so a short count means the send failed or ran into its time limit.
  return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

// The packet one byte at a time, every_ms apart; false as soon as the
// client sends anything or hangs up.
bool DripPacket(int fd, uint8_t seq, const Bytes& payload, int every_ms) {
  for (char c : Packet(seq, payload)) {
    // The wait for input doubles as the pause between bytes: silence for every_ms lets the next
    // byte go.
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1 || WaitReadable(fd, every_ms)) return false;
  }
  return true;
}

// The explicit length is needed because the text holds zero bytes, at which a plain string
// constructor would stop.
Bytes OkPacket() { return Bytes("\x00\x00\x00\x02\x00\x00\x00", 7); }
// The OK message that ends rows in place of EOF.
Bytes EndOkPacket() { return Bytes("\xfe\x00\x00\x02\x00\x00\x00", 7); }
Bytes EofPacket() { return Bytes("\xfe\x00\x00\x02\x00", 5); }
Bytes ErrPacket(unsigned code, const std::string& text) {
  Bytes b("\xff");
  PutU16(b, code);
  b += "#28000";
  b += text;
  return b;
}

Bytes ColumnDefinition(const std::string& name, uint8_t type) {
  Bytes b;
  PutLenenc(b, "def");
  PutLenenc(b, "");
  PutLenenc(b, "");
  PutLenenc(b, "");
  PutLenenc(b, name);
  PutLenenc(b, name);
  // Length of the fixed fields that follow: 2 + 4 + 1 + 2 + 1 + 2 = 12. It must change when they
  // do.
  b += '\x0c';
  PutU16(b, 45);
  PutU32(b, 256);
  b += static_cast<char>(type);
  PutU16(b, 0);
  b += '\0';
  PutU16(b, 0);
  return b;
}

Bytes Hash(const EVP_MD* md, const Bytes& in) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
  return Bytes(reinterpret_cast<char*>(out), n);
}
Bytes Sha1(const Bytes& in) { return Hash(EVP_sha1(), in); }
Bytes Sha256(const Bytes& in) { return Hash(EVP_sha256(), in); }

// What mysql_native_password sends for password against scramble.
Bytes NativeAnswer(const std::string& password, const Bytes& scramble) {
  if (password.empty()) return "";
  Bytes stage1 = Sha1(password);
  // The answer is SHA1(password) xor SHA1(scramble + SHA1(SHA1(password))). mix is complete before
  // stage1 is overwritten in place.
  Bytes mix = Sha1(scramble + Sha1(stage1));
  for (size_t i = 0; i < stage1.size(); ++i) stage1[i] = static_cast<char>(stage1[i] ^ mix[i]);
  return stage1;
}

// What caching_sha2_password sends first for password against scramble.
Bytes CachingSha2Answer(const std::string& password, const Bytes& scramble) {
  if (password.empty()) return "";
  Bytes stage1 = Sha256(password);
  // Here the scramble comes after the double hash, the other way round from the native method.
  Bytes mix = Sha256(Sha256(stage1) + scramble);
  for (size_t i = 0; i < stage1.size(); ++i) stage1[i] = static_cast<char>(stage1[i] ^ mix[i]);
  return stage1;
}

// A fresh RSA key: its public half as PEM, and a decryptor (OAEP, as the
// protocol pads) for what the client sends back.
class RsaKey {
 public:
  explicit RsaKey(int bits)
      : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits))) {}
  ~RsaKey() { EVP_PKEY_free(key_); }

  Bytes PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so it is copied before the BIO is freed.
    Bytes pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }

  std::optional<Bytes> Decrypt(const Bytes& cipher) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    std::optional<Bytes> plain;
    size_t n = 0;
    // The first decrypt call has no output buffer and only asks how large one must be. The second
    // writes the text and sets n to its true length, hence the resize.
    if (EVP_PKEY_decrypt_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
        EVP_PKEY_decrypt(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(cipher.data()),
                         cipher.size()) > 0) {
      Bytes out(n, '\0');
      if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                           reinterpret_cast<const unsigned char*>(cipher.data()),
                           cipher.size()) > 0) {
        out.resize(n);
        plain = out;
      }
    }
    EVP_PKEY_CTX_free(ctx);
    return plain;
  }

 private:
  EVP_PKEY* key_;
};

// The password carried by an RSA answer: xor with the scramble, then up to
// the terminating zero.
std::optional<std::string> PasswordFromRsa(const RsaKey& key, const Bytes& cipher,
                                           const Bytes& scramble) {
  auto plain = key.Decrypt(cipher);
  if (!plain) return std::nullopt;
  // The scramble repeats over a longer text: with 20 bytes of it, byte 23 is combined with
  // scramble[3].
  for (size_t i = 0; i < plain->size(); ++i) {
    (*plain)[i] = static_cast<char>((*plain)[i] ^ scramble[i % scramble.size()]);
  }
  // The text must end in a zero. An empty password is that zero alone and comes out as "", which
  // differs from nullopt.
  if (plain->empty() || plain->back() != '\0') return std::nullopt;
  plain->pop_back();
  return plain;
}

// Returns the position after the zero: "ab\0cd" read from 0 gives "ab" and 3. Without a zero the
// text runs to the end.
size_t ReadCString(const Bytes& b, size_t pos, std::string* out) {
  size_t end = b.find('\0', pos);
  if (end == Bytes::npos) end = b.size();
  *out = b.substr(pos, end - pos);
  return end + 1;
}

}  // namespace

MySqlPeer::MySqlPeer(MySqlPeerScript script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(script_.port));
  int on = 1;
  (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = sizeof addr;
  // port_ is set only when all three calls succeed, with the kernel's choice when the script asked
  // for port 0.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::listen(listen_fd_, 4) == 0 &&
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
  // Port 0 makes Serve return at once, so the thread can still be started and joined as usual.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) port_ = 0;
  thread_ = std::thread([this] { Serve(); });
}

MySqlPeer::~MySqlPeer() {
  // After Wait or Finish the thread is already joined; otherwise it must end here, before its
  // descriptors are closed.
  if (thread_.joinable()) Finish();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

// Looks without reading, so the session loses no bytes. Serve closes the connection and clears
// conn_fd_ under the same lock, so a closed descriptor is never polled.
bool MySqlPeer::ClientSentMore() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conn_fd_ >= 0 && WaitReadable(conn_fd_, 0);
}

void MySqlPeer::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  // Set under the lock so that a session about to wait cannot miss it. It is not reset here, so
  // later holds pass straight through.
  released_ = true;
  released_cv_.notify_all();
}

// Does not release a held session: with hold_after_rows set, Release must be called or the join
// keeps waiting.
MySqlPeerRecord MySqlPeer::Wait() {
  if (thread_.joinable()) thread_.join();
  return record_;
}

// The stop byte ends only the wait for a client. A session already running goes on until the
// client leaves, the script ends it or a read meets its time limit.
MySqlPeerRecord MySqlPeer::Finish() {
  Release();
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  return record_;
}

void MySqlPeer::Serve() {
  if (port_ == 0) return;
  // A client that connected before Finish is already queued, so the
  // listening socket wins over the stop signal.
  pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  if (::poll(waits, 2, kIoLimitMs) <= 0 || !(waits[0].revents & POLLIN)) return;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A client that stops reading cannot hold the peer's sends either.
  timeval send_limit{kIoLimitMs / 1000, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  {
    std::lock_guard<std::mutex> lock(mu_);
    conn_fd_ = fd;
  }
  MySqlPeerRecord& rec = record_;
  std::mt19937 rng(std::random_device{}());
  auto fresh_scramble = [&rng] {
    Bytes s;
    // '!' is 33, so the values run from 33 to 122. None is zero, which would cut the scramble
    // short where a zero ends it.
    for (int i = 0; i < 20; ++i) s += static_cast<char>('!' + rng() % 90);
    return s;
  };
  // The first 8 bytes travel apart from the rest in the greeting; a scramble_tail of 12 gives the
  // full 20.
  Bytes scramble = fresh_scramble().substr(0, 8 + script_.scramble_tail);
  const uint32_t server_caps = kServerCaps | (script_.deprecate_eof ? kDeprecateEof : 0);
  std::unique_ptr<RsaKey> key;
  // Only these two logins reach hand_out_key, which uses key without a check; another login that
  // calls it must be added here.
  if (script_.login == MySqlPeerScript::Login::kCachingSha2Full ||
      script_.login == MySqlPeerScript::Login::kSha256) {
    key = std::make_unique<RsaKey>(script_.rsa_bits);
  }

  // A lambda, so that each early return still reaches the shutdown and close below.
  auto session = [&] {
    if (script_.silent) {
      uint8_t seq = 0;
      while (ReadPacket(fd, &seq)) {
      }
      return;
    }
    Bytes greeting("\x0a");
    greeting += "5.7.44-scripted-peer";
    greeting += '\0';
    PutU32(greeting, 7);
    greeting += scramble.substr(0, 8);
    greeting += '\0';
    PutU16(greeting, server_caps & 0xffff);
    greeting += static_cast<char>(45);
    PutU16(greeting, 2);
    PutU16(greeting, server_caps >> 16);
    // Counts a 20-byte scramble and its closing zero, and stays 21 when scramble_tail makes the
    // scramble shorter.
    greeting += static_cast<char>(21);
    greeting += Bytes(10, '\0');
    greeting += scramble.substr(8);
    greeting += '\0';
    greeting += script_.greeting_plugin;
    greeting += '\0';
    WritePacket(fd, 0, greeting);

    uint8_t seq = 0;
    auto login = ReadPacket(fd, &seq);
    if (!login) return;
    // The fixed part of a login: flags 4, packet limit 4, collation 1 and filler 23 make 32 bytes.
    if (login->size() < 32) return;
    std::memcpy(&rec.client_flags, login->data(), 4);
    rec.collation = static_cast<uint8_t>((*login)[8]);
    // The fixed part alone with the TLS bit set asks for TLS before any user name is sent. The
    // peer notes it and ends the session.
    if (login->size() == 32 && (rec.client_flags & kSsl)) {
      rec.tls_requested = true;
      return;
    }
    rec.login_received = true;
    const Bytes& b = *login;
    size_t pos = ReadCString(b, 32, &rec.user);
    size_t auth_len = pos < b.size() ? static_cast<unsigned char>(b[pos++]) : 0;
    rec.auth_response = b.substr(pos, auth_len);
    pos += auth_len;
    // These fields are there only when their flag is set, and the schema comes before the plugin
    // name, so the order of the two reads matters.
    if (rec.client_flags & kConnectWithDb) {
      std::string db;
      pos = ReadCString(b, pos, &db);
      rec.schema = db;
    }
    if (rec.client_flags & kPluginAuth) pos = ReadCString(b, pos, &rec.client_plugin);

    // ReadPacket stores the client's number in seq, so an answer gets the next one: a login
    // numbered 1 is answered with 2, and a second packet in a row with 3.
    auto reply = [&](const Bytes& payload) { WritePacket(fd, ++seq, payload); };
    auto next = [&]() { return ReadPacket(fd, &seq); };
    auto hand_out_key = [&]() -> bool {
      reply("\x01" + key->PublicPem());
      auto cipher = next();
      if (!cipher) return false;
      rec.rsa_password = PasswordFromRsa(*key, *cipher, scramble);
      // An answer that could not be decrypted is nullopt and never equals the password.
      return rec.rsa_password == script_.password;
    };

    bool ok = false;
    switch (script_.login) {
      case MySqlPeerScript::Login::kNative:
        ok = rec.auth_response == NativeAnswer(script_.password, scramble);
        break;
      case MySqlPeerScript::Login::kCachingSha2Fast:
        ok = rec.auth_response == CachingSha2Answer(script_.password, scramble);
        if (ok) reply(Bytes("\x01\x03", 2));  // found in the cache
        break;
      case MySqlPeerScript::Login::kCachingSha2Full: {
        reply(Bytes("\x01\x04", 2));  // no cached entry: full authentication
        auto request = next();
        if (!request) return;
        // Here the client asks for the key in a packet of its own, while in the kSha256 case the
        // login's auth response is already the request.
        rec.public_key_requested = *request == Bytes("\x02", 1);
        ok = rec.public_key_requested && hand_out_key();
        break;
      }
      case MySqlPeerScript::Login::kSha256:
        rec.public_key_requested = rec.auth_response == Bytes("\x01", 1);
        ok = rec.public_key_requested && hand_out_key();
        break;
      case MySqlPeerScript::Login::kSwitch: {
        // Replaces the greeting's scramble, so an answer computed from the old one is refused.
        scramble = fresh_scramble();
        Bytes request("\xfe");
        // With switch_to empty the request is the single byte 0xfe, without plugin name or
        // scramble.
        if (!script_.switch_to.empty()) request += script_.switch_to + '\0' + scramble + '\0';
        reply(request);
        // Only the native method is checked after a switch. For others the peer counts the packets
        // the client still sends; 0 means it gave no answer.
        if (script_.switch_to != "mysql_native_password") {
          while (next()) ++rec.packets_after_switch;
          return;
        }
        auto answer = next();
        if (!answer) return;
        rec.client_plugin = script_.switch_to;
        rec.auth_response = *answer;
        ok = *answer == NativeAnswer(script_.password, scramble);
        break;
      }
    }
    if (!ok) {
      reply(ErrPacket(1045, "Access denied"));
      return;
    }
    if (script_.drip == MySqlPeerScript::Drip::kLoginVerdict) {
      // The session ends after the dripped verdict, and logged_in stays unset even if all of it
      // went out.
      DripPacket(fd, ++seq, OkPacket(), static_cast<int>(script_.drip_every.count()));
      return;
    }
    reply(OkPacket());
    rec.logged_in = true;

    for (;;) {
      // Takes over the number the client starts each command with: after 0, the replies count from
      // 1.
      auto command = ReadPacket(fd, &seq);
      if (!command || command->empty()) return;
      rec.commands.push_back(static_cast<uint8_t>((*command)[0]));
      if ((*command)[0] == 0x01) {
        rec.quit = true;
        return;
      }
      if ((*command)[0] != 0x03) {
        reply(ErrPacket(1047, "Unknown command"));
        continue;
      }
      rec.queries.push_back(command->substr(1));
      if (script_.stall_on_query) {
        // Reads on without answering until the client leaves or sends nothing for the time limit.
        while (ReadPacket(fd, &seq)) {
        }
        return;
      }
      const bool eof = !(rec.client_flags & kDeprecateEof);
      // The column count must match the two definitions below and the two fields of each row.
      reply(Bytes("\x02", 1));
      reply(ColumnDefinition("name", 0xfd));
      reply(ColumnDefinition("size", 0xf6));
      if (eof) reply(EofPacket());
      // Keeps the sum from wrapping: SIZE_MAX generated rows plus 2 scripted ones would come out
      // as 1.
      const size_t total_rows = script_.generated_rows > SIZE_MAX - script_.rows.size()
                                    ? SIZE_MAX
                                    : script_.rows.size() + script_.generated_rows;
      size_t sent = 0;
      for (size_t i = 0;; ++i) {
        // Checked before each row and before the end mark: 0 drops right after the column
        // definitions, and the full row count drops in place of the end mark. When both limits are
        // equal, the drop wins over the error.
        if (script_.drop_after_rows && sent == *script_.drop_after_rows) return;
        if (script_.err_after_rows && sent == *script_.err_after_rows) {
          reply(ErrPacket(1317, "Query execution was interrupted"));
          break;
        }
        if (i == total_rows) {
          reply(eof ? EofPacket() : EndOkPacket());
          break;
        }
        Bytes row;
        if (i < script_.rows.size()) {
          const auto& [name, size] = script_.rows[i];
          for (const auto& col : {name, size}) {
            if (col) {
              PutLenenc(row, *col);
            } else {
              // NULL, unlike an empty text, whose length byte is 0.
              row += '\xfb';
            }
          }
        } else {
          std::string name = "generated_" + std::to_string(i) + "_";
          // 200 stays below the 251 limit of PutLenenc. Such a row is 1 + 200 + 1 + 5 = 207 bytes
          // of payload.
          name.resize(200, 'x');
          PutLenenc(row, name);
          PutLenenc(row, "16384");
        }
        // The first row goes out whole, so the client has one complete row before the drip begins.
        if (script_.drip == MySqlPeerScript::Drip::kRows && sent > 0) {
          if (!DripPacket(fd, ++seq, row, static_cast<int>(script_.drip_every.count()))) return;
        } else if (!WritePacket(fd, ++seq, row)) {
          return;
        }
        ++sent;
      }
      if (script_.hold_after_rows) {
        std::unique_lock<std::mutex> lock(mu_);
        // The wait gives up mu_, so ClientSentMore can look at the connection meanwhile. The
        // condition also covers a Release that came earlier.
        released_cv_.wait(lock, [this] { return released_; });
      }
    }
  };
  session();

  // Held over the close and the reset of conn_fd_ together, as ClientSentMore relies on.
  std::lock_guard<std::mutex> lock(mu_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  conn_fd_ = -1;
}

}  // namespace quorvane::testing
