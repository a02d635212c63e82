// The journal priority of every line the agent logs, decided here and only
// here: failures are errors, a start-up setting the agent could not make
// is a warning, the report and the server's answer are information,
// progress lines are debug. The log's bytes never depend on
// it except on the journal, where the logger puts it in front of the line
// as "<N>" and the journal takes it off again.
//
// This is the one file of the platform layer that knows the lines of the
// layers above it (the configuration, the collectors, the cycle): the
// logger must rank a line without calling up into them. A new message
// there needs its beginning here; log_priority_test reads every logged
// text in the sources and fails on one the table lacks.
#pragma once

#include <string_view>

namespace quorvane::platform {

// Syslog levels, as the journal files them.
enum class LogPriority { kError = 3, kWarning = 4, kInfo = 6, kDebug = 7 };

// What a logged text is: a message, or a piece of the report (arbitrary
// JSON text, which must not be taken for a message it happens to resemble).
enum class LogKind { kMessage, kReportPiece };

// The priority of one line. Messages are matched by their fixed beginning;
// a message the table does not know counts as a failure, so that a new
// error line can never hide among the debug lines.
LogPriority PriorityOf(std::string_view message, LogKind kind);

// Whether the table has an entry for message (tests keep it complete).
bool IsKnownMessage(std::string_view message);

}  // namespace quorvane::platform
