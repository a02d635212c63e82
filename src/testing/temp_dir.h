// A scoped temporary directory for tests that build real trees.
#pragma once

#include <string>

namespace quorvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/relative
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }
  // Creates relative (and its parents) as a directory.
  void MakeDir(const std::string& relative) const;
  // Creates or replaces the file relative with content.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // The same, readable and writable by its owner alone (mode 600), as a
  // configuration that holds secrets should be.
  void WritePrivateFile(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace quorvane::testing
