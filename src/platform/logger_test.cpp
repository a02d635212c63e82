/*
 * Sends one fixed series of messages through a logger into a pipe and compares the bytes that come
 * out. Both tests share the series and the capture, so their expected texts differ only by the
 * priority prefixes.
 */
#include "platform/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "platform/unique_fd.h"

namespace quorvane::platform {
namespace {

// What a logger writes to a real descriptor, time stamps replaced by "T ".
std::string Written(bool journal, void (*log)(Logger&)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  UniqueFd reader(fds[0]), writer(fds[1]);
  Logger logger(writer.get(), journal);
  log(logger);
  // The read loop stops at end of file, which a pipe reports only once its write end is closed;
  // left open, the last read would block. Logging everything before reading works because the few
  // lines fit in the pipe's buffer.
  writer.Close();
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(reader.get(), buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  static const std::regex stamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  return std::regex_replace(out, stamp, "T ");
}

void Lines(Logger& log) {
  log.Print("Running CPU check...");
  // Already ends in a line feed, so the expected output shows no blank line after it.
  log.Print("Error getting CPU usage: open /proc/stat: no such file or directory\n");
  log.Print("{\"cpu\":", LogKind::kReportPiece);
  log.Print("Platform HTTP response code was: 200 OK");
  // The inner line feed yields a second line without a time stamp, which still needs its own
  // prefix on the journal.
  log.Print("Unexpected du output for /root/.cache/kopia/: a\nb");
}

TEST(Logger, PlainBytesOffTheJournal) {
  EXPECT_EQ(Written(false, Lines),
            "T Running CPU check...\n"
            "T Error getting CPU usage: open /proc/stat: no such file or directory\n"
            "T {\"cpu\":\n"
            "T Platform HTTP response code was: 200 OK\n"
            "T Unexpected du output for /root/.cache/kopia/: a\nb\n");
}

TEST(Logger, OnTheJournalEveryLineCarriesItsPriority) {
  EXPECT_EQ(Written(true, Lines),
            "<7>T Running CPU check...\n"
            "<3>T Error getting CPU usage: open /proc/stat: no such file or directory\n"
            "<6>T {\"cpu\":\n"
            "<6>T Platform HTTP response code was: 200 OK\n"
            "<3>T Unexpected du output for /root/.cache/kopia/: a\n<3>b\n");
}

}  // namespace
}  // namespace quorvane::platform
