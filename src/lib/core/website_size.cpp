#include "lib/core/website_size.h"

#include "lib/core/apart.h"
#include "platform/error.h"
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

std::map<std::string, std::string> sitesDuCouldNotRead(std::string_view complaints,
                                                       std::string_view sites) {
  std::map<std::string, std::string> out;
  if (sites.empty()) return out;
  for (const std::string& line : platform::SplitLines(complaints)) {
    if (!line.starts_with("du: ")) continue;
    const size_t reason_at = line.rfind(": ");
    const std::string_view reason = std::string_view(line).substr(reason_at + 2);
    if (reason == "No such file or directory" || reason == "Permission denied") continue;
    // The path comes quoted ('...') or, in some messages, bare.
    const size_t at = line.find(sites);
    if (at == std::string::npos || at >= reason_at) continue;
    std::string_view rest =
        std::string_view(line).substr(at + sites.size(), reason_at - at - sites.size());
    // The site's name as the sizes have it: what follows the sites
    // directory's text, up to the next slash (a leading one included when
    // that text has none at its end).
    const bool slash = !sites.ends_with('/');
    if (slash && !rest.starts_with('/')) continue;
    const size_t end = rest.find_first_of("/'", slash ? 1 : 0);
    const std::string site(rest.substr(0, end));
    if (site.size() <= (slash ? 1u : 0u)) continue;  // the sites directory itself
    out.try_emplace(site, line);
  }
  return out;
}

WebsiteSizes websiteSizes(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipWebsites)) return WebsiteSizes{};
  const bool debug = cfg.GetBool(kDebug);
  if (debug) p.log->Print("Running website size check...");
  const std::string sites = cfg.GetString(kSitesDirectory);
  std::string complaints;
  const platform::Command du{.program = "du",
                             .args = {"-b", "--max-depth=1", sites},
                             .capture = platform::Capture::kOutput,
                             .watch = platform::Watch{"website sizes", sites},
                             .error_text = &complaints};
  auto run = RunWatched(p, du);
  if (!run) return WebsiteSizes{};
  const auto& out = *run;
  if (!out.err.ok()) {
    p.log->Print("Error getting website sizes: " + out.err.message());
    LogGiveUp(p, du);
    // du still printed the size of every site it could read: those go out,
    // but for the sites under which the file system failed.
    if (!platform::EndedWithStatusOneAfterOutput(out)) return WebsiteSizes{};
    WebsiteSizes sizes = parseWebsiteSizes(out.value, sites.size(), debug, *p.log);
    if (!sizes.Dirs) return sizes;
    for (const auto& [site, complaint] : sitesDuCouldNotRead(complaints, sites)) {
      // Named whether du printed a part of it or nothing at all.
      sizes.Dirs->erase(site);
      p.log->Print("Website size of " + site + " left out: the file system failed under it (" +
                   platform::Quoted(complaint) + ")");
    }
    return sizes;
  }
  return parseWebsiteSizes(out.value, sites.size(), debug, *p.log);
}

void GetWebsiteSizes(const Config& cfg, Channel<WebsiteSizes>& out, WaitGroup& wg) {
  Deliver(out, wg, websiteSizes(cfg, platform::Real()));
}

}  // namespace quorvane
