// The platform's files include one another one way: no file (a header and
// its source, taken together) reaches itself through what it includes, so
// the mechanism below never calls up into what drives it (the watched
// work's runner and child ends under their owner, for one).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

// "platform/watched/child_end" for src/platform/watched/child_end.cpp.
std::string ModuleOf(const std::filesystem::path& file, const std::filesystem::path& src) {
  std::string rel = std::filesystem::relative(file, src).string();
  return rel.substr(0, rel.rfind('.'));
}

TEST(Includes, NoFileOfThePlatformReachesItself) {
  const std::filesystem::path src = std::string(QUORVANE_SOURCE_DIR) + "/src";
  const std::regex include(R"re(#include "(platform/[^"]+)\.h")re");
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src / "platform")) {
    const std::string path = entry.path().string();
    if (path.ends_with("_test.cpp") || !(path.ends_with(".h") || path.ends_with(".cpp"))) {
      continue;
    }
    const std::string from = ModuleOf(entry.path(), src);
    edges[from];
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, include) && m[1] != from) edges[from].insert(m[1]);
    }
  }
  ASSERT_GT(edges.size(), 30u);
  // Depth first: a module met again while it is being walked closes a loop.
  std::map<std::string, int> state;  // 1: being walked, 2: done
  std::vector<std::string> path;
  std::function<void(const std::string&)> walk = [&](const std::string& module) {
    state[module] = 1;
    path.push_back(module);
    for (const std::string& next : edges[module]) {
      if (state[next] == 1) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) {
          loop += *it + " -> ";
        }
        ADD_FAILURE() << "include loop: " << loop << next;
      } else if (state[next] == 0) {
        walk(next);
      }
    }
    path.pop_back();
    state[module] = 2;
  };
  for (const auto& [module, targets] : edges) {
    if (state[module] == 0) walk(module);
  }
}

}  // namespace
}  // namespace quorvane::platform
