/*
 * Creates a uniquely named directory under the system's temporary directory and deletes the whole
 * tree when the object goes. The writers resolve names below it and create missing parents.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace quorvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back any rights a test took away so the whole tree can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so without the link check a directory outside the tree
    // could have its mode changed. A mode 000 directory becomes 700 here, before the increment
    // tries to enter it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void TempDir::MakeDir(const std::string& relative) const {
  std::filesystem::create_directories(Path(relative));
}

void TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = Path(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void TempDir::WritePrivateFile(const std::string& relative, const std::string& content) const {
  WriteFile(relative, content);
  // Without an option the mode is replaced, not added to: 0644 becomes 0600.
  std::filesystem::permissions(
      Path(relative), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace quorvane::testing
