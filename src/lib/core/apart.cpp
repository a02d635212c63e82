#include "lib/core/apart.h"

#include <memory>
#include <utility>

#include "platform/forked.h"
#include "platform/logger.h"

namespace quorvane {
namespace {

using platform::WireReader;
using platform::WireWriter;

void PutSizes(const std::optional<SizeDirMap>& dirs, WireWriter& out) {
  out.PutU64(dirs ? 1 : 0);
  if (!dirs) return;
  out.PutU64(dirs->size());
  for (const auto& [name, size] : *dirs) {
    out.PutText(name);
    out.PutU64(size.Size);
  }
}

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

void EncodeRecord(const LogsDirectories& record, WireWriter& out) {
  out.PutU64(record ? 1 : 0);
  if (!record) return;
  out.PutU64(record->size());
  for (const auto& [name, sizes] : *record) {
    out.PutText(name);
    out.PutU64(sizes ? 1 : 0);
    if (!sizes) continue;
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
  return DecodeRecord(in, record) && in.Done();
}

template <class T>
T ReadApart(const Config& cfg, const platform::Platform& p, const platform::Watch& watch,
            bool skipped, T (*reading)(const Config&, const platform::Platform&), T failed) {
  if (skipped) return reading(cfg, p);
  platform::Stalls& stalls = platform::ProcessStalls();
  const platform::Stalls::Verdict verdict = stalls.Check(watch);
  if (!verdict.line.empty()) p.log->Print(verdict.line);
  if (!verdict.run) return failed;

  auto answer = platform::RunForked(
      [&] {
        platform::KeptLogger kept;
        platform::Platform here = p;
        here.log = &kept;
        return EncodeAnswer(kept.messages(), reading(cfg, here));
      },
      {.watch = &watch, .process = "its walk"});
  if (!answer.err.ok()) {
    const std::string notice = stalls.TakeNotice(watch.reading);
    p.log->Print(notice.empty()
                     ? "Error running the " + watch.reading + " apart: " + answer.err.message()
                     : notice);
    return failed;
  }
  std::vector<std::string> messages;
  T record;
  if (!DecodeAnswer(answer.value, messages, record)) {
    p.log->Print("Error running the " + watch.reading + " apart: its answer is cut short");
    return failed;
  }
  for (const std::string& message : messages) p.log->Print(message);
  return record;
}

template std::string EncodeAnswer(const std::vector<std::string>&,
                                  const GitAutoCompleteDirectories&);
template bool DecodeAnswer(std::string_view, std::vector<std::string>&,
                           GitAutoCompleteDirectories&);
template std::string EncodeAnswer(const std::vector<std::string>&, const LogsDirectories&);
template bool DecodeAnswer(std::string_view, std::vector<std::string>&, LogsDirectories&);
template std::string EncodeAnswer(const std::vector<std::string>&, const DatabaseSizesOnDisk&);
template bool DecodeAnswer(std::string_view, std::vector<std::string>&, DatabaseSizesOnDisk&);

template GitAutoCompleteDirectories ReadApart(
    const Config&, const platform::Platform&, const platform::Watch&, bool,
    GitAutoCompleteDirectories (*)(const Config&, const platform::Platform&),
    GitAutoCompleteDirectories);
template LogsDirectories ReadApart(const Config&, const platform::Platform&, const platform::Watch&,
                                   bool,
                                   LogsDirectories (*)(const Config&, const platform::Platform&),
                                   LogsDirectories);
template DatabaseSizesOnDisk ReadApart(
    const Config&, const platform::Platform&, const platform::Watch&, bool,
    DatabaseSizesOnDisk (*)(const Config&, const platform::Platform&), DatabaseSizesOnDisk);

std::optional<platform::Result<std::string>> RunWatched(const platform::Platform& p,
                                                        const platform::Command& command) {
  const platform::Stalls::Verdict verdict = platform::ProcessStalls().Check(*command.watch);
  if (!verdict.line.empty()) p.log->Print(verdict.line);
  if (!verdict.run) return std::nullopt;
  return p.runner->Run(command);
}

void LogGiveUp(const platform::Platform& p, const platform::Command& command) {
  const std::string notice = platform::ProcessStalls().TakeNotice(command.watch->reading);
  if (!notice.empty()) p.log->Print(notice);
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
