// The kernel's autogroups. Where the kernel groups processes by session
// (Debian 13's kernel does by default, Debian 12's does not), it shares the
// CPU first between the sessions' groups, equally, and only then by nice
// value inside each. systemd starts every service in a session of its own,
// so there a nice value orders the agent only against its own children;
// against the web server, PHP and MySQL it counts for nothing. Each
// autogroup has a nice value of its own, in /proc/PID/autogroup
// ("/autogroup-42 nice 10"), which a process may raise for its own session
// without privilege.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvane::platform {

// The nice value in the text of an autogroup file ("/autogroup-42 nice 10"
// and a line feed). Fails with `autogroup "TEXT": not understood` for any
// other text; an empty one means the process is in no autogroup.
Result<int> ParseAutogroupNice(std::string_view text);

// Gives the autogroup of the caller's session, through its autogroup file
// at path, the nice value nice, and reads it back. Nothing is written when
// the group already has it. The kernel lets an unprivileged caller change
// some autogroup at most once per 0.1 s, machine-wide, so a refusal for
// that reason is retried for about a second. Fails with "open PATH:
// reason", "write PATH: reason", "read PATH: empty, the session has no
// autogroup", the parser's error, or "write PATH: still reads nice N".
Error SetAutogroupNice(const std::string& path, int nice);

// What the agent does at start: when it leads its session, as every
// service does under systemd, it gives the session's autogroup its own
// nice value (the unit's Nice=), so that du and its other children, which
// share the session, keep the priority the unit gave them against the
// other services. A session it does not lead (a shell that started it) is
// left alone. Returns the nice value aimed at (none when there was nothing
// to do, or when the agent's own could not be read) and the failure to
// log; success when there was nothing to do.
Result<std::optional<int>> MatchSessionToOwnNice(const std::string& path = "/proc/self/autogroup");

// The nice value of the calling thread: fails with "getpriority of the
// agent: reason".
Result<int> OwnNice();

// Gives the walks the nice value nice against the other services, as they
// start from the main thread (the caller): where the kernel groups
// processes by session (enabled_path holds 1) and the agent leads its
// own, through the session's autogroup, which a process may lower to 0
// without privilege (as SetAutogroupNice); elsewhere through the calling
// thread's own nice value, which the walks inherit, and which below the
// unit's Nice= takes the unit's LimitNICE= (or CAP_SYS_NICE) and the
// setpriority call: fails then with "setpriority to N: reason".
Error SetWalkNice(int nice, const std::string& autogroup_path = "/proc/self/autogroup",
                  const std::string& enabled_path = "/proc/sys/kernel/sched_autogroup_enabled");

}  // namespace quorvane::platform
