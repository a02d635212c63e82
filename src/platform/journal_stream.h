// Whether a descriptor is the journal's stream. The service manager connects
// a service's standard error to the journal and names that stream in
// JOURNAL_STREAM as "DEVICE:INODE" (decimal); the descriptor is the journal
// only while its own device and inode numbers match, so a redirection
// further down (a shell's 2>file, a pipe) is recognised as not the journal.
#pragma once

#include <string_view>

namespace quorvane::platform {

// True when journal_stream ("DEVICE:INODE") names the file open on fd.
// A malformed value, or one naming another file, gives false.
bool IsJournalStream(int fd, std::string_view journal_stream);

// True when standard error is the journal stream named by $JOURNAL_STREAM.
bool StandardErrorIsJournal();

}  // namespace quorvane::platform
