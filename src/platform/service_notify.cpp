/*
 * Builds the notification text from a ServiceState and sends it over a fresh datagram socket.
 * NotifyServiceManager ties the two steps together and drops the result, while SendNotification
 * reports errors to callers that want them. The name is checked and the address filled in before a
 * socket is opened, so a bad name costs no descriptor.
 */
#include "platform/service_notify.h"

#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace quorvane::platform {

std::string NotificationMessage(const ServiceState& state) {
  std::string message;
  if (state.ready) message += "READY=1\n";
  if (!state.status.empty()) {
    message += "STATUS=";
    for (char c : state.status) {
      const auto byte = static_cast<unsigned char>(c);
      // The comparison needs the unsigned byte: where char is signed, UTF-8 bytes from 0x80 up
      // would be negative and turn into blanks.
      message.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
    }
    message += '\n';
  }
  if (state.watchdog) message += "WATCHDOG=1\n";
  return message;
}

Error SendNotification(std::string_view socket_name, std::string_view message) {
  if (message.empty()) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const bool abstract = !socket_name.empty() && socket_name[0] == '@';
  if (socket_name.empty() || (socket_name[0] != '/' && !abstract)) {
    return Error("notification socket " + Quoted(socket_name) +
                 " is neither a path nor an abstract name");
  }
  // A path needs room for its terminating NUL; an abstract name has none,
  // its leading '@' stands for the leading NUL byte.
  if (socket_name.size() + (abstract ? 0 : 1) > sizeof addr.sun_path) {
    return Error("notification socket name is too long");
  }
  std::memcpy(addr.sun_path, socket_name.data(), socket_name.size());
  if (abstract) addr.sun_path[0] = '\0';
  // The length is part of an abstract name, so counting a trailing NUL would address a different
  // socket. "@ab" adds 3 bytes to the offset, and "/ab" adds 4 with its terminator, which the
  // zeroed addr already holds.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size() +
                                             (abstract ? 0 : 1));

  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Error::Sys("socket", socket_name, errno);
  ssize_t sent;
  // A signal can interrupt the call before anything is sent, so only EINTR is retried; a full
  // queue returns as an error.
  do {
    sent = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr), length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Error::Sys("sendto", socket_name, errno);
  if (static_cast<size_t>(sent) != message.size()) return Error("sendto: short datagram");
  return {};
}

void NotifyServiceManager(const ServiceState& state) {
  const char* socket_name = ::getenv("NOTIFY_SOCKET");
  if (socket_name == nullptr) return;
  (void)SendNotification(socket_name, NotificationMessage(state));
}

}  // namespace quorvane::platform
