// One report cycle: run the twelve collectors in their fixed order, build
// the report, log it with DEBUG, and post it to the report server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// Runs one report cycle on the real platform. Every failure is logged.
void Start(const Config& cfg);

// Splits s into consecutive pieces of at most chunkSize characters (UTF-8
// code points; an invalid byte counts as one), never splitting a character.
// REQUIRES: chunkSize >= 1
std::vector<std::string> Chunks(std::string_view s, size_t chunkSize);

}  // namespace quorvane
