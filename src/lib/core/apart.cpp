/*
 * Runs a directory walk or a program under a watch and hands its result back to the caller. A
 * walk's answer travels as one byte string, its log lines first and its record after them, so each
 * encoder and its decoder must agree on field order. ReadApart checks the watch, has the walk run
 * apart, decodes the answer and then prints the lines it carried. RunProgram checks the same way
 * but passes on the program's own result.
 */
#include "lib/core/apart.h"

#include <memory>
#include <tuple>
#include <utility>

#include "platform/logger.h"

namespace quorvane {
namespace {

using platform::WireReader;
using platform::WireWriter;

// The leading flag keeps an unset map apart from an empty one: unset is written as 0 alone, empty
// as 1 then 0.
void PutSizes(const std::optional<SizeDirMap>& dirs, WireWriter& out) {
  out.PutU64(dirs ? 1 : 0);
  if (!dirs) return;
  out.PutU64(dirs->size());
  for (const auto& [name, size] : *dirs) {
    out.PutText(name);
    out.PutU64(size.Size);
  }
}

// An absent map leaves dirs as it was, so callers pass a fresh one. The count is not used to
// reserve memory; a count larger than the data fails at the first missing entry.
bool GetSizes(WireReader& in, std::optional<SizeDirMap>& dirs) {
  uint64_t present = 0, count = 0;
  if (!in.GetU64(present)) return false;
  if (present == 0) return true;
  if (!in.GetU64(count)) return false;
  dirs.emplace();
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    uint64_t size = 0;
    if (!in.GetText(name) || !in.GetU64(size)) return false;
    (*dirs)[std::move(name)] = SizeDir{size};
  }
  return true;
}

}  // namespace

void EncodeRecord(const GitAutoCompleteDirectories& record, WireWriter& out) {
  out.PutU64(record.Folders ? 1 : 0);
  if (!record.Folders) return;
  out.PutU64(record.Folders->size());
  for (const Folder& f : *record.Folders) {
    out.PutText(f.Path);
    out.PutU64(f.IsEmpty ? 1 : 0);
  }
}

bool DecodeRecord(WireReader& in, GitAutoCompleteDirectories& record) {
  uint64_t present = 0, count = 0;
  if (!in.GetU64(present)) return false;
  if (present == 0) return true;
  if (!in.GetU64(count)) return false;
  record.Folders.emplace();
  for (uint64_t i = 0; i < count; ++i) {
    Folder f;
    uint64_t empty = 0;
    if (!in.GetText(f.Path) || !in.GetU64(empty)) return false;
    f.IsEmpty = empty != 0;
    record.Folders->push_back(std::move(f));
  }
  return true;
}

// Three states must survive: no record at all, a name whose sizes are null, and a name with sizes.
// One name with null sizes is written as 1, 1, the name, 0.
void EncodeRecord(const LogsDirectories& record, WireWriter& out) {
  out.PutU64(record ? 1 : 0);
  if (!record) return;
  out.PutU64(record->size());
  for (const auto& [name, sizes] : *record) {
    out.PutText(name);
    out.PutU64(sizes ? 1 : 0);
    if (!sizes) continue;
    // DecodeRecord reads these back by position, so a change of order here needs the same change
    // there. A negative size survives the unsigned trip: -1 goes out as 2^64-1 and is cast back to
    // -1.
    for (int64_t v : {sizes->ApacheError, sizes->NginxAccess, sizes->NginxError}) {
      out.PutU64(static_cast<uint64_t>(v));
    }
  }
}

bool DecodeRecord(WireReader& in, LogsDirectories& record) {
  uint64_t present = 0, count = 0;
  if (!in.GetU64(present)) return false;
  if (present == 0) return true;
  if (!in.GetU64(count)) return false;
  record.emplace();
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    uint64_t known = 0;
    if (!in.GetText(name) || !in.GetU64(known)) return false;
    // The name stays in the map with a null pointer, so it is still listed although its sizes are
    // unknown.
    if (known == 0) {
      (*record)[std::move(name)] = nullptr;
      continue;
    }
    uint64_t v[3] = {};
    if (!in.GetU64(v[0]) || !in.GetU64(v[1]) || !in.GetU64(v[2])) return false;
    auto sizes = std::make_shared<LogSizes>();
    sizes->ApacheError = static_cast<int64_t>(v[0]);
    sizes->NginxAccess = static_cast<int64_t>(v[1]);
    sizes->NginxError = static_cast<int64_t>(v[2]);
    (*record)[std::move(name)] = std::move(sizes);
  }
  return true;
}

void EncodeRecord(const DatabaseSizesOnDisk& record, WireWriter& out) {
  PutSizes(record.Dirs, out);
}

bool DecodeRecord(WireReader& in, DatabaseSizesOnDisk& record) { return GetSizes(in, record.Dirs); }

template <class T>
std::string EncodeAnswer(const std::vector<std::string>& lines, const T& record) {
  WireWriter out;
  out.PutU64(lines.size());
  for (const std::string& line : lines) out.PutText(line);
  EncodeRecord(record, out);
  return out.Take();
}

template <class T>
bool DecodeAnswer(std::string_view bytes, std::vector<std::string>& lines, T& record) {
  WireReader in(bytes);
  uint64_t count = 0;
  if (!in.GetU64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string line;
    if (!in.GetText(line)) return false;
    lines.push_back(std::move(line));
  }
  // Bytes left over after the record also fail the decode. On failure lines and record may be
  // partly filled and must be discarded.
  return DecodeRecord(in, record) && in.Done();
}

template <class T>
T ReadApart(const platform::Platform& p, const platform::Watch& watch, const Walk<T>& walk,
            T failed) {
  // Twice at most: a walk given up on in one place runs once more without it.
  for (int pass = 0; pass < 2; ++pass) {
    // Checked anew on each pass, so the second one works with the current places to avoid.
    const platform::Avoid avoid = p.watched->Check(watch, *p.log);
    if (avoid.all) return failed;
    platform::WatchedRun answer =
        p.watched->RunApart(watch, avoid, [&](const platform::Apart& apart) {
          // The walk logs into a copy of the platform whose logger keeps the lines, and they
          // return inside the answer.
          platform::KeptLogger kept;
          platform::Platform here = p;
          here.log = &kept;
          return EncodeAnswer(kept.messages(), walk(here, apart));
        });
    // Tested before the general error, because this message is printed as it stands, without a
    // prefix. Only a walk given up on below the root gets another pass.
    if (answer.gave_up) {
      p.log->Print(answer.run.err.message());
      if (answer.below_root) continue;
      return failed;
    }
    if (!answer.run.err.ok()) {
      p.log->Print("Error running the " + watch.reading + " apart: " + answer.run.err.message());
      return failed;
    }
    std::vector<std::string> messages;
    T record;
    if (!DecodeAnswer(answer.run.value, messages, record)) {
      p.log->Print("Error running the " + watch.reading + " apart: its answer is cut short");
      return failed;
    }
    // Printed only once the whole answer has decoded, so one that is cut short adds none of its
    // lines to the log.
    for (const std::string& message : messages) p.log->Print(message);
    return record;
  }
  // Given up on twice: the next cycle asks again.
  return failed;
}

// Made here for every record type of HostedRecords, and for no other: a
// reading whose type is not in the list does not link. The table of their
// addresses is kept (used) so that no build drops them.
template <class... T>
constexpr auto Made(std::tuple<T...>*) {
  // The pointer serves only to deduce the types and is never dereferenced, which is why a null one
  // will do.
  return std::tuple{&EncodeAnswer<T>..., &DecodeAnswer<T>..., &ReadApart<T>...};
}
[[gnu::used]] const auto kMade = Made(static_cast<HostedRecords*>(nullptr));

// Returns nullopt when the check rules the program out and it was not started; a run that failed
// comes back as a Result holding its error.
std::optional<platform::Result<std::string>> RunProgram(const platform::Platform& p,
                                                        const platform::Command& command,
                                                        const platform::Watch& watch,
                                                        const std::string& error_prefix) {
  if (p.watched->Check(watch, *p.log).all) return std::nullopt;
  platform::WatchedRun run = p.watched->Run(*p.runner, command, watch);
  // Must come before the return, which moves the result out of run.
  LogFailedRun(p, run, error_prefix);
  return std::move(run.run);
}

void LogFailedRun(const platform::Platform& p, const platform::WatchedRun& run,
                  const std::string& error_prefix) {
  if (run.run.err.ok()) return;
  p.log->Print(run.gave_up ? run.run.err.message() : error_prefix + run.run.err.message());
}

platform::Watch SiteListingWatch(const Config& cfg) {
  return {"site listing", cfg.GetString(kSitesDirectory)};
}

platform::Watch LogSizesWatch(const Config& cfg) {
  return {"log sizes", cfg.GetString(kLogsDirectory)};
}

platform::Watch DatabaseDirectoriesWatch(const Config& cfg) {
  return {"database directories", cfg.GetString(kDatabaseDirectory)};
}

}  // namespace quorvane
