#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

// A bound datagram socket, as the service manager listens on: a path, or
// an abstract name given as "@name".
class Listener {
 public:
  explicit Listener(const std::string& name)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name[0] == '@' ? 0 : 1));
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0;
  }
  bool bound() const { return bound_; }

  // The next datagram, or nothing when none is waiting.
  std::optional<std::string> Receive() {
    char buf[4096];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

std::string AbstractName() { return "@quorvane-notify-test-" + std::to_string(::getpid()); }

TEST(ServiceNotify, MessageHoldsTheAssignmentsOnePerLine) {
  // Plain texts in the table: g++ 12 at -O2 takes the cleanup of an array
  // of std::string members for a read of uninitialised ones.
  struct Case {
    bool ready;
    bool watchdog;
    const char* status;
    const char* want;
  } cases[] = {
      {true, false, "configuration read; first report at 14:00:30",
       "READY=1\nSTATUS=configuration read; first report at 14:00:30\n"},
      {false, true, "last report 14:00:30: answered 200 OK",
       "STATUS=last report 14:00:30: answered 200 OK\nWATCHDOG=1\n"},
      {false, true, "", "WATCHDOG=1\n"},
      {false, false, "", ""},
      // A server's reason phrase cannot smuggle in an assignment of its own.
      {false, true, "answered 200 OK\nMAINPID=1\r\x7f\tx",
       "STATUS=answered 200 OK MAINPID=1   x\nWATCHDOG=1\n"},
  };
  for (const Case& c : cases) {
    const ServiceState state{.ready = c.ready, .watchdog = c.watchdog, .status = c.status};
    EXPECT_EQ(NotificationMessage(state), c.want) << c.status;
  }
}

TEST(ServiceNotify, SendsOneDatagramToAPathOrAnAbstractName) {
  testing::TempDir tmp;
  for (const std::string& name : {tmp.Path("notify"), AbstractName()}) {
    Listener manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    Error err = SendNotification(name, "READY=1\nSTATUS=ok\n");
    ASSERT_TRUE(err.ok()) << name << ": " << err.message();
    EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=ok\n") << name;
    EXPECT_EQ(manager.Receive(), std::nullopt) << name;  // exactly one datagram
  }
}

TEST(ServiceNotify, BadNamesAndAbsentManagersAreErrorsNotWaits) {
  testing::TempDir tmp;
  for (const std::string& name :
       {std::string(), std::string("relative/notify"), std::string("vsock:2:1234"),
        "/" + std::string(sizeof(sockaddr_un::sun_path), 'x'), tmp.Path("nobody-listens"),
        AbstractName() + "-nobody"}) {
    EXPECT_FALSE(SendNotification(name, "WATCHDOG=1\n").ok()) << name;
  }
}

TEST(ServiceNotify, FollowsNotifySocketAndIsSilentWithoutIt) {
  const std::string name = AbstractName();
  Listener manager(name);
  ASSERT_TRUE(manager.bound());
  {
    testing::ScopedEnv env("NOTIFY_SOCKET", name);
    NotifyServiceManager({true, false, "starting"});
  }
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=starting\n");
  {
    testing::ScopedEnv env("NOTIFY_SOCKET", std::nullopt);
    NotifyServiceManager({true, false, "starting"});
  }
  {
    testing::ScopedEnv env("NOTIFY_SOCKET", name + "-gone");
    NotifyServiceManager({false, true, ""});  // dropped, without a word
  }
  EXPECT_EQ(manager.Receive(), std::nullopt);
}

}  // namespace
}  // namespace quorvane::platform
