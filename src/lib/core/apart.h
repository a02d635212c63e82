// How the hosted readings run through the owner of watched work
// (platform/watched/watched_work.h): the walks of the hosted content (the
// site listing, the log sizes, the database directories) in a child of
// their own, whose record and log lines come back whole (the agent logs
// the lines, in their order, as its own), and the readings' programs (du,
// service, bash). A file system that stops answering holds that child,
// never the agent; the place it was held in is given up on, and every
// reading leaves it out until it answers again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/config/config.h"
#include "lib/core/types.h"
#include "platform/platform.h"
#include "platform/watched/watched_work.h"
#include "platform/watched/wire.h"

namespace quorvane {

// The records of the walks run apart: each needs the codec below, and a
// sample in the table of its answers' cuts (apart_test.cpp), whose build
// stops without one.
using HostedRecords = std::tuple<GitAutoCompleteDirectories, LogsDirectories, DatabaseSizesOnDisk>;

// How one record type travels from the child.
void EncodeRecord(const GitAutoCompleteDirectories& record, platform::WireWriter& out);
void EncodeRecord(const LogsDirectories& record, platform::WireWriter& out);
void EncodeRecord(const DatabaseSizesOnDisk& record, platform::WireWriter& out);
bool DecodeRecord(platform::WireReader& in, GitAutoCompleteDirectories& record);
bool DecodeRecord(platform::WireReader& in, LogsDirectories& record);
bool DecodeRecord(platform::WireReader& in, DatabaseSizesOnDisk& record);

// The child's whole answer: the lines its reading logged, in their order,
// then its record.
template <class T>
std::string EncodeAnswer(const std::vector<std::string>& lines, const T& record);
// Whether bytes hold exactly one whole answer, as a child that was killed
// half-way does not send: then lines and record are what it held.
template <class T>
bool DecodeAnswer(std::string_view bytes, std::vector<std::string>& lines, T& record);

// A hosted reading's walk run in a child of p's owner of watched work
// (platform/watched/watched_work.h), handed the places it must not enter;
// its lines are logged here, in their order, and its record comes back.
// When the walk is given up on in a place below the root, the line is
// logged and the walk runs once more, avoiding that place too, so that the
// other places keep their entries in the same report. failed: the
// reading's empty form, delivered when it is left out, given up on at its
// root, or its child fails (then "Error running the READING apart:
// REASON" is logged).
template <class T>
using Walk = std::function<T(const platform::Platform&, const platform::Apart&)>;
template <class T>
T ReadApart(const platform::Platform& p, const platform::Watch& watch, const Walk<T>& walk,
            T failed);

// Logs a watched run that failed: a give-up's line as it stands, any other
// failure after error_prefix ("Could not get Agent version: ").
void LogFailedRun(const platform::Platform& p, const platform::WatchedRun& run,
                  const std::string& error_prefix);

// A hosted reading's program run under watch by p's owner: nothing when
// the reading is left out (the owner logged why), else the run, logged
// as LogFailedRun does when it failed.
std::optional<platform::Result<std::string>> RunProgram(const platform::Platform& p,
                                                        const platform::Command& command,
                                                        const platform::Watch& watch,
                                                        const std::string& error_prefix);

// The watch of each walk: the reading's name and the directory it reads.
platform::Watch SiteListingWatch(const Config& cfg);
platform::Watch LogSizesWatch(const Config& cfg);
platform::Watch DatabaseDirectoriesWatch(const Config& cfg);

}  // namespace quorvane
