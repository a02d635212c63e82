// Bytes held by each site directory, measured with one run of
// `du -b --max-depth=1 SITES_DIRECTORY`. A site's name is the path du
// prints with the length of SITES_DIRECTORY cut from its front. Failures
// are logged and yield no map at all; a sites directory without
// sub-directories yields an empty one.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: websiteSizes on the real machine, through Deliver.
void GetWebsiteSizes(const Config& cfg, Channel<WebsiteSizes>& out, WaitGroup& wg);

WebsiteSizes websiteSizes(const Config& cfg, const platform::Platform& p);

// The site sizes in du's output, run over a sites directory whose text is
// prefix_len bytes long. Each line is a size, a tab and a path: the path is
// everything after the first tab, so names with blanks stay whole. Lines
// without a tab, without a path, or with a path shorter than prefix_len
// are skipped, and so is the sites directory's own line (empty name). A
// size that does not parse ends the reading: it is logged ("Error parsing
// size: " and the parser's error) and no map comes back. With debug, each
// stored size is logged.
WebsiteSizes parseWebsiteSizes(std::string_view output, size_t prefix_len, bool debug,
                               platform::Logger& log);

// The sites under which the file system failed, from du's complaints
// (its standard error, in the C locale's words) over the sites directory
// sites: each site's name with its first complaint, such as "du: cannot
// read directory '/srv/sites/a/x': Input/output error". A site where a
// file vanished during the walk ("No such file or directory") or root was
// refused ("Permission denied": a customer's own FUSE mount, which will
// refuse the next walk the same way) is not among them: du measured what
// there was to measure. A soft network mount that timed out, a stale one
// ("Stale file handle") or a dead FUSE daemon ("Transport endpoint is not
// connected") is: du's figure for that site counts what it reached before
// the failure, a wrong figure, not a measured one.
std::map<std::string, std::string> sitesDuCouldNotRead(std::string_view complaints,
                                                       std::string_view sites);

}  // namespace quorvane
