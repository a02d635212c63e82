#include "lib/core/website_size.h"

#include "lib/core/apart.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace quorvane {

WebsiteSizes parseWebsiteSizes(std::string_view output, size_t prefix_len, bool debug,
                               platform::Logger& log) {
  SizeDirMap dirs;
  while (!output.empty()) {
    const size_t eol = output.find('\n');
    std::string_view line = output.substr(0, eol);
    output.remove_prefix(eol == std::string_view::npos ? output.size() : eol + 1);

    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
    std::string_view path = line.substr(tab + 1);
    auto head = platform::SplitWhiteSpace(line.substr(0, tab));
    auto size = platform::ParseUint64(head.empty() ? std::string_view() : head.front());
    if (!size.err.ok()) {
      log.Print("Error parsing size: " + size.err.message());
      return WebsiteSizes{};
    }
    if (path.size() <= prefix_len) continue;  // the sites directory itself, or another form
    std::string name(path.substr(prefix_len));
    if (debug) log.Print("Size of " + name + " is " + std::to_string(size.value) + " bytes");
    dirs[std::move(name)] = SizeDir{size.value};
  }
  return WebsiteSizes{std::move(dirs)};
}

WebsiteSizes websiteSizes(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipWebsites)) return WebsiteSizes{};
  const bool debug = cfg.GetBool(kDebug);
  if (debug) p.log->Print("Running website size check...");
  const std::string sites = cfg.GetString(kSitesDirectory);
  const platform::Command du{.program = "du",
                             .args = {"-b", "--max-depth=1", sites},
                             .capture = platform::Capture::kOutput,
                             .watch = platform::Watch{"website sizes", sites}};
  auto run = RunWatched(p, du);
  if (!run) return WebsiteSizes{};
  const auto& out = *run;
  if (!out.err.ok()) {
    p.log->Print("Error getting website sizes: " + out.err.message());
    LogGiveUp(p, du);
    // du still printed the size of every site it could read: those go out.
    if (!platform::EndedWithStatusOneAfterOutput(out)) return WebsiteSizes{};
  }
  return parseWebsiteSizes(out.value, sites.size(), debug, *p.log);
}

void GetWebsiteSizes(const Config& cfg, Channel<WebsiteSizes>& out, WaitGroup& wg) {
  Deliver(out, wg, websiteSizes(cfg, platform::Real()));
}

}  // namespace quorvane
