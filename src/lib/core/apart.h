// The walks of the hosted content (the site listing, the log sizes, the
// database directories) run apart from the agent, in a child of its own
// (platform/forked.h), watched for progress: a file system that stops
// answering holds that child, never the agent, and after a minute without
// progress the reading is given up on and delivers its empty form, with a
// line that names where it waited. While the child still waits, or while
// that place does not answer, later cycles leave the reading out at once
// (platform/stalls.h). The child's record and log lines come back whole;
// the agent logs the lines, in their order, as its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config/config.h"
#include "lib/core/types.h"
#include "platform/platform.h"
#include "platform/stalls.h"
#include "platform/wire.h"

namespace quorvane {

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

// The reading in a child, under watch. skipped: the reading's skip key is
// set, so it runs here (it does nothing). failed: its empty form, delivered
// when the reading is left out, given up on, or its child fails (then
// "Error running the READING apart: REASON" is logged).
template <class T>
T ReadApart(const Config& cfg, const platform::Platform& p, const platform::Watch& watch,
            bool skipped, T (*reading)(const Config&, const platform::Platform&), T failed);

// A reading's program run under the command's watch, which must be set:
// nothing (the line logged) when the reading is left out; otherwise the
// run. After the reading's own error line, LogGiveUp logs the line of a
// run that was given up on.
std::optional<platform::Result<std::string>> RunWatched(const platform::Platform& p,
                                                        const platform::Command& command);
void LogGiveUp(const platform::Platform& p, const platform::Command& command);

// The watch of each walk: the reading's name and the directory it reads.
platform::Watch SiteListingWatch(const Config& cfg);
platform::Watch LogSizesWatch(const Config& cfg);
platform::Watch DatabaseDirectoriesWatch(const Config& cfg);

}  // namespace quorvane
