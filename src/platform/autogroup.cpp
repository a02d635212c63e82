/*
 * Reads and changes the CPU priority of the caller's session through the kernel's autogroup file,
 * or the thread's own nice value where that is what counts. Each change goes through
 * SetAutogroupNice, which reads the file, writes only when the value differs, and reads it again
 * to confirm. MatchSessionToOwnNice feeds it the thread's own nice value, SetWalkNice the one its
 * caller chose. Both touch the autogroup only when the process leads its session.
 */
#include "platform/autogroup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/numbers.h"
#include "platform/read_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace quorvane::platform {
namespace {

// The file holds one short line; anything longer is not the kernel's.
constexpr size_t kMaxAutogroupText = 64;
// The kernel's own limit is one change per 0.1 s for the whole machine.
constexpr auto kRetryAfter = std::chrono::milliseconds(150);
// Eight tries have seven waits between them: 7 * 150 ms, about 1.05 s at worst, during which the
// caller is blocked.
constexpr int kTries = 8;

Error NotUnderstood(std::string_view text) {
  return Error("autogroup " + Quoted(text) + ": not understood");
}

// A nice value, -20 to 19, in decimal as the kernel writes it.
std::optional<int> ParseNice(std::string_view field) {
  const bool negative = field.starts_with('-');
  if (negative) field.remove_prefix(1);
  const Result<uint64_t> magnitude = ParseUint64(field);
  // The bound depends on the sign: "-20" passes and "20" does not.
  if (!magnitude.err.ok() || magnitude.value > (negative ? 20 : 19)) return std::nullopt;
  const int value = static_cast<int>(magnitude.value);
  return negative ? -value : value;
}

Error WriteNice(const std::string& path, int nice) {
  const std::string text = std::to_string(nice) + "\n";
  for (int attempt = 1;; ++attempt) {
    // Opened afresh for each try; the descriptor closes at the end of the loop body, after the
    // wait.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return Error::Sys("open", path, errno);
    ssize_t n;
    do {
      n = ::write(fd.get(), text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // The count written is not compared with the length; SetAutogroupNice's second read decides
    // whether the value took.
    if (n >= 0) return {};
    if (errno != EAGAIN || attempt == kTries) return Error::Sys("write", path, errno);
    std::this_thread::sleep_for(kRetryAfter);
  }
}

// The nice value the autogroup file at path holds now.
Result<int> ReadNice(const std::string& path) {
  const Result<std::string> text = ReadRegularFile(path, kMaxAutogroupText);
  if (!text.err.ok()) return text.err;
  if (text.value.empty()) return Error("read " + path + ": empty, the session has no autogroup");
  return ParseAutogroupNice(text.value);
}

}  // namespace

Result<int> ParseAutogroupNice(std::string_view text) {
  const std::string_view whole = text;
  constexpr std::string_view kStart = "/autogroup-";
  constexpr std::string_view kNice = " nice ";
  if (!text.starts_with(kStart) || !text.ends_with('\n')) return NotUnderstood(whole);
  text.remove_prefix(kStart.size());
  text.remove_suffix(1);
  const size_t at = text.find(kNice);
  if (at == std::string_view::npos || !ParseUint64(text.substr(0, at)).err.ok()) {
    return NotUnderstood(whole);
  }
  // Everything after the first " nice " must be the number, so a second line fails here:
  // "10\n/autogroup-8 nice 0" is no integer.
  const std::optional<int> nice = ParseNice(text.substr(at + kNice.size()));
  if (!nice) return NotUnderstood(whole);
  return {*nice, {}};
}

Error SetAutogroupNice(const std::string& path, int nice) {
  Result<int> now = ReadNice(path);
  if (!now.err.ok()) return now.err;
  if (now.value == nice) return {};
  if (Error err = WriteNice(path, nice); !err.ok()) return err;
  now = ReadNice(path);
  if (!now.err.ok()) return now.err;
  if (now.value != nice)
    return Error("write " + path + ": still reads nice " + std::to_string(now.value));
  return {};
}

Result<std::optional<int>> MatchSessionToOwnNice(const std::string& path) {
  if (::getsid(0) != ::getpid()) return {};
  const Result<int> nice = OwnNice();
  if (!nice.err.ok()) return {std::nullopt, nice.err};
  // The value goes out even when setting it failed, so that the caller can name it in its log
  // line.
  return {nice.value, SetAutogroupNice(path, nice.value)};
}

Result<int> OwnNice() {
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) return Error::Sys("getpriority", "of the agent", errno);
  return {nice, {}};
}

Error SetWalkNice(int nice, const std::string& autogroup_path, const std::string& enabled_path) {
  const Result<std::string> enabled = ReadRegularFile(enabled_path, kMaxAutogroupText);
  // A file that can't be read counts as no grouping, which leads to setpriority below.
  const bool grouped = enabled.err.ok() && TrimSpace(enabled.value) == "1";
  if (grouped && ::getsid(0) == ::getpid()) return SetAutogroupNice(autogroup_path, nice);
  // PRIO_PROCESS with 0 is the calling thread alone, on Linux.
  if (::setpriority(PRIO_PROCESS, 0, nice) != 0) {
    return Error::Sys("setpriority", "to " + std::to_string(nice), errno);
  }
  return {};
}

}  // namespace quorvane::platform
