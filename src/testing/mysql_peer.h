// A scripted MySQL-protocol server on loopback, for the cases a real
// server cannot be made to show: login methods it does not offer (both
// caching_sha2_password paths and sha256_password with an RSA key),
// greetings naming methods the client must not use and switch requests it
// must refuse, result sets without EOF messages, an ERR or a dropped
// connection in the middle of an answer, a server that never answers. It serves one connection on
// its own thread and records what the client sent, down to the bytes of the login packet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct MySqlPeerScript {
  enum class Login {
    kNative,           // check the mysql_native_password answer
    kCachingSha2Fast,  // check the caching_sha2_password scramble
    kCachingSha2Full,  // ask for full authentication, hand out the RSA key
    kSha256,           // sha256_password: hand out the RSA key on request
    kSwitch,           // after the first answer, ask to switch to switch_to
  };
  std::string greeting_plugin = "mysql_native_password";
  Login login = Login::kNative;
  // kSwitch: the method named in the switch request, with a fresh
  // scramble; empty sends the old one-byte request for the pre-4.1 method.
  // A switch to mysql_native_password is then checked like kNative; after
  // any other the peer only counts what the client sends.
  std::string switch_to;
  // The password the account has; a login that does not prove it fails.
  std::string password;
  // The rows answering the query: two columns, nullopt is NULL.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows;
  // Offer to leave out the EOF messages of result sets; a client that
  // takes the offer gets none, and an OK message after the rows.
  bool deprecate_eof = false;
  // Drop the connection after this many rows instead of ending the set.
  std::optional<size_t> drop_after_rows;
  // Send an ERR message after this many rows instead of ending the set
  // (0: right after the column definitions).
  std::optional<size_t> err_after_rows;
  // Accept the connection and never greet.
  bool silent = false;
  // Never answer the query.
  bool stall_on_query = false;
  // After the last row, read nothing more until Release().
  bool hold_after_rows = false;
  // Bytes of the challenge's second part (its terminating zero besides);
  // servers send 12, a short one must not shift what follows.
  size_t scramble_tail = 12;
  // The size of the RSA key handed out.
  int rsa_bits = 2048;
  // Send the login's verdict, or every row after the first, one byte at a
  // time with drip_every between bytes (until the client hangs up).
  enum class Drip { kNone, kLoginVerdict, kRows };
  Drip drip = Drip::kNone;
  std::chrono::milliseconds drip_every{2000};
  // After the scripted rows, this many more with distinct 200-byte names
  // (SIZE_MAX: until the client hangs up).
  size_t generated_rows = 0;
  // The port to listen on; 0 picks a free one.
  unsigned port = 0;
};

// What the client did.
struct MySqlPeerRecord {
  bool login_received = false;  // a login packet arrived
  bool tls_requested = false;
  uint32_t client_flags = 0;
  uint8_t collation = 0;
  std::string user;
  std::optional<std::string> schema;  // present when the client named one
  std::string client_plugin;
  std::string auth_response;
  bool public_key_requested = false;
  std::optional<std::string> rsa_password;  // the password the RSA exchange carried
  bool logged_in = false;
  size_t packets_after_switch = 0;  // anything the client sent after a switch request
  std::vector<uint8_t> commands;    // command bytes, in order
  std::vector<std::string> queries;
  bool quit = false;
};

class MySqlPeer {
 public:
  explicit MySqlPeer(MySqlPeerScript script);
  ~MySqlPeer();
  MySqlPeer(const MySqlPeer&) = delete;
  MySqlPeer& operator=(const MySqlPeer&) = delete;

  unsigned port() const { return port_; }
  // True when the client has sent bytes the held peer has not read, or has
  // closed its end. Only meaningful while held (hold_after_rows).
  bool ClientSentMore() const;
  // Lets a held peer go on reading.
  void Release();
  // Releases the peer, waits for the session to end and returns the record.
  MySqlPeerRecord Finish();
  // Waits, without stopping the peer, until it has served one connection
  // (or given up waiting for one) and returns the record.
  MySqlPeerRecord Wait();

 private:
  void Serve();

  MySqlPeerScript script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};  // written by Finish: stop waiting for a client
  unsigned port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
  int conn_fd_ = -1;
  MySqlPeerRecord record_;
};

}  // namespace quorvane::testing
