// Tells the service manager how the agent is doing: one datagram per call
// to the AF_UNIX socket that NOTIFY_SOCKET names (a path, or an abstract
// name written with a leading '@'), holding newline-separated assignments
// such as READY=1, STATUS=<text> and WATCHDOG=1. Without NOTIFY_SOCKET
// nothing is sent.
//
// Sending never blocks and never fails the caller: the socket is
// non-blocking and close-on-exec, opened and closed within the call, and a
// manager that is gone or busy only means a lost notification.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvane::platform {

struct ServiceState {
  bool ready = false;     // READY=1: start-up is over
  bool watchdog = false;  // WATCHDOG=1: the agent is still making progress
  std::string status;     // STATUS=: one line for `systemctl status`; empty: none
};

// The datagram for state: its assignments, one per line, READY first. Line
// breaks and other control characters in the status (it may quote what a
// server answered) become blanks, so the text can never start another
// assignment.
std::string NotificationMessage(const ServiceState& state);

// Sends message in one datagram to the socket socket_name ("/run/..." or
// "@abstract"). An empty message is not sent. Returns why nothing was sent
// (a name of another form or too long, a socket error, a manager not
// taking it).
Error SendNotification(std::string_view socket_name, std::string_view message);

// Sends state to $NOTIFY_SOCKET, when it is set; errors are dropped.
void NotifyServiceManager(const ServiceState& state);

}  // namespace quorvane::platform
