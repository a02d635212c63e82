/*
 * Compares the two halves of the variable's value, split at the first colon, with the numbers
 * fstat reports for the descriptor; a failed parse or fstat counts as no match.
 */
#include "platform/journal_stream.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/numbers.h"

namespace quorvane::platform {

bool IsJournalStream(int fd, std::string_view journal_stream) {
  const size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  Result<uint64_t> device = ParseUint64(journal_stream.substr(0, colon));
  // Takes everything after the first colon, so a second colon lands in this half and fails the
  // parse.
  Result<uint64_t> inode = ParseUint64(journal_stream.substr(colon + 1));
  if (!device.err.ok() || !inode.err.ok()) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == device.value &&
         static_cast<uint64_t>(st.st_ino) == inode.value;
}

bool StandardErrorIsJournal() {
  const char* journal_stream = ::getenv("JOURNAL_STREAM");
  return journal_stream != nullptr && IsJournalStream(STDERR_FILENO, journal_stream);
}

}  // namespace quorvane::platform
