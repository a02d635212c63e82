#include "lib/core/website_size.h"

#include "lib/core/apart.h"
#include "lib/tools/filesystem.h"
#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/watched/wire.h"

namespace quorvane {

WebsiteSizes parseWebsiteSizes(std::string_view output, size_t prefix_len, bool debug,
                               platform::Logger& log) {
  SizeDirMap dirs;
  while (!output.empty()) {
    const size_t eol = output.find('\n');
    std::string_view line = output.substr(0, eol);
    // The last line may lack its line feed; npos + 1 would wrap to 0, nothing would be removed and
    // the loop would not end.
    output.remove_prefix(eol == std::string_view::npos ? output.size() : eol + 1);

    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
    std::string_view path = line.substr(tab + 1);
    auto head = platform::SplitWhiteSpace(line.substr(0, tab));
    // A line that starts with the tab has no size field; the empty text then fails to parse like
    // any bad size.
    auto size = platform::ParseUint64(head.empty() ? std::string_view() : head.front());
    if (!size.err.ok()) {
      log.Print("Error parsing size: " + size.err.message());
      return WebsiteSizes{};
    }
    // Tested after the size, so a bad size on the total line also discards the map.
    if (path.size() <= prefix_len) continue;  // the sites directory itself, or another form
    std::string name(path.substr(prefix_len));
    // Must precede the store below, which moves name away.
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

namespace {

// The sites' directories (their names, as the sizes have them) but those
// that do not answer, listed in a child: the sites directory is read,
// none of its sites entered.
std::optional<std::vector<std::string>> SitesBut(const platform::Platform& p,
                                                 const platform::Watch& watch,
                                                 const platform::Avoid& avoid) {
  const std::string& sites = watch.place;
  platform::WatchedRun listed = p.watched->RunApart(watch, avoid, [&](const platform::Apart&) {
    platform::WireWriter out;
    const std::vector<std::string> paths =
        tools::GetDirectories(tools::WithoutTrailingSlash(sites));
    out.PutU64(paths.size());
    for (const std::string& path : paths) out.PutText(path.substr(path.rfind('/') + 1));
    return out.Take();
  });
  if (!listed.run.err.ok()) {
    LogFailedRun(p, listed, "Error getting website sizes: ");
    return std::nullopt;
  }
  platform::WireReader in(listed.run.value);
  uint64_t count = 0;
  std::vector<std::string> names;
  bool whole = in.GetU64(count);
  for (uint64_t i = 0; whole && i < count; ++i) {
    std::string name;
    whole = in.GetText(name);
    if (whole && !avoid.names.contains(name)) names.push_back(std::move(name));
  }
  if (!whole || !in.Done()) {
    p.log->Print("Error getting website sizes: the sites' listing is cut short");
    return std::nullopt;
  }
  return names;
}

// What du printed in whole lines: a run killed half-way may end in a cut one.
std::string_view WholeLines(std::string_view output) {
  return output.substr(0, output.rfind('\n') + 1);
}

// What one du run measured: the sizes (none when it failed outright or
// printed what is not du's), and whether it was given up on under one
// site, so that the sites it had not reached are worth a run of their own.
struct DuRun {
  std::optional<SizeDirMap> sizes;
  bool rest_unmeasured = false;
};

// One du over the sites directory, or over the sites named in it.
DuRun MeasureSites(const platform::Platform& p, const platform::Watch& watch,
                   const std::optional<std::vector<std::string>>& named, bool debug) {
  const std::string& sites = watch.place;
  std::vector<std::string> args = {"-b", "--max-depth=1", sites};
  if (named) {
    const std::string joint = sites.ends_with('/') ? "" : "/";
    args = {"-b", "--max-depth=0", "--"};
    for (const std::string& name : *named) args.push_back(sites + joint + name);
  }
  std::string complaints;
  const platform::Command du{.program = "du",
                             .args = std::move(args),
                             .capture = platform::Capture::kOutput,
                             .error_text = &complaints};
  platform::WatchedRun run = p.watched->Run(*p.runner, du, watch);
  const platform::Result<std::string>& out = run.run;
  // What came of the run: all its sizes, or, when it failed, those du
  // printed of the sites it could read (after a give-up, the sites it
  // finished), but for the sites under which the file system failed.
  const bool partial = !out.err.ok();
  if (partial) {
    LogFailedRun(p, run, "Error getting website sizes: ");
    if (!run.gave_up && !platform::EndedWithStatusOneAfterOutput(out)) return {};
  }
  WebsiteSizes got =
      parseWebsiteSizes(partial ? WholeLines(out.value) : out.value, sites.size(), debug, *p.log);
  if (!got.Dirs) return {};
  if (partial) {
    for (const auto& [site, complaint] : sitesDuCouldNotRead(complaints, sites)) {
      // Named whether du printed a part of it or nothing at all.
      got.Dirs->erase(site);
      p.log->Print("Website size of " + site + " left out: the file system failed under it (" +
                   platform::Quoted(complaint) + ")");
    }
  }
  return {std::move(got.Dirs), run.gave_up && run.below_root};
}

}  // namespace

WebsiteSizes websiteSizes(const Config& cfg, const platform::Platform& p) {
  if (cfg.GetBool(kSkipWebsites)) return WebsiteSizes{};
  const bool debug = cfg.GetBool(kDebug);
  if (debug) p.log->Print("Running website size check...");
  const platform::Watch watch{"website sizes", cfg.GetString(kSitesDirectory)};
  platform::Avoid avoid = p.watched->Check(watch, *p.log);
  if (avoid.all) return WebsiteSizes{};
  // While nothing hangs, one du over the sites directory. Once a site's
  // file system does not answer, du measures the others by name.
  std::optional<std::vector<std::string>> named;
  if (!avoid.names.empty()) {
    named = SitesBut(p, watch, avoid);
    if (!named) return WebsiteSizes{};
  }
  SizeDirMap dirs;
  // Twice at most: a du given up on under one site measures the rest once more.
  for (int pass = 0; pass < 2 && !(named && named->empty()); ++pass) {
    DuRun run = MeasureSites(p, watch, named, debug);
    // A run that failed outright keeps what an earlier one measured.
    if (!run.sizes) return dirs.empty() ? WebsiteSizes{} : WebsiteSizes{std::move(dirs)};
    dirs.merge(*run.sizes);
    if (!run.rest_unmeasured) break;
    // Given up on under one site: the others it had not reached yet.
    avoid = p.watched->Check(watch, *p.log);
    if (avoid.all) break;
    for (const auto& [name, size] : dirs)
      avoid.names.insert(name.starts_with('/') ? name.substr(1) : name);
    named = SitesBut(p, watch, avoid);
    if (!named) break;
  }
  return WebsiteSizes{std::move(dirs)};
}

void GetWebsiteSizes(const Config& cfg, Channel<WebsiteSizes>& out, WaitGroup& wg) {
  Deliver(out, wg, websiteSizes(cfg, platform::Real()));
}

}  // namespace quorvane
