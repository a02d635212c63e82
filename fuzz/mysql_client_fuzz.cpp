// Fuzz target for the MySQL client's handling of what a server sends: the
// input, after its first byte, is the whole byte stream of a server from
// the greeting through the login replies, the answer to a query and the
// answer to a second one. The first byte picks how many bytes one read
// hands out (messages arrive in pieces) and whether the account has a
// password. Whatever arrives, the session must fail cleanly or read rows,
// and must never send the password in the clear nor log it (unless the
// server itself sent that text, say as a method name); every line it logs
// carries the "[mysql] " tag.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/logger.h"
#include "platform/mysql/session.h"
#include "testing/mysql_byte_stream.h"

namespace quorvane::fuzz {
namespace {

constexpr std::string_view kPassword = "pw:fuzz@1/secret";

// Checks every line as it is written, then drops it.
class CheckingLogger : public platform::Logger {
 public:
  explicit CheckingLogger(bool server_sent_password)
      : platform::Logger(-1), server_sent_password_(server_sent_password) {}

 protected:
  void Write(std::string_view line) override {
    std::string_view message = line.substr(platform::TimeStamp().size());
    if (message.substr(0, 8) != "[mysql] ") std::abort();
    if (!server_sent_password_ && line.find(kPassword) != std::string_view::npos) std::abort();
  }

 private:
  bool server_sent_password_;
};

void ReadAll(platform::mysql::Session& session, std::string_view sql) {
  if (!session.Query(sql).ok()) return;
  std::string a, b;
  while (session.NextRow()) (void)session.ScanRow(&a, &b);
  session.EndRows();
  if (session.NextRow()) std::abort();  // rows ended stay ended
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  if (size < 1) return 0;
  size_t step = (data[0] & 0x3f) + 1;
  std::string_view password = (data[0] & 0x40) ? std::string_view() : fuzz::kPassword;
  std::string server(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string sent;
  fuzz::CheckingLogger log(server.find(fuzz::kPassword) != std::string::npos);
  auto stream = std::make_unique<testing::MySqlByteStream>(std::move(server), &sent, step);
  // Small caps, so that the fuzzer reaches them.
  auto session = std::make_unique<platform::mysql::Session>(std::move(stream), log,
                                                            platform::mysql::RowCaps{8, 4096});
  if (session->ReadGreeting().ok() && session->LogIn("agent", password).ok()) {
    fuzz::ReadAll(*session, "SELECT 1");
    fuzz::ReadAll(*session, "SELECT 2");
  }
  session->Quit();
  if (!password.empty() && sent.find(password) != std::string::npos) std::abort();
  return 0;
}
