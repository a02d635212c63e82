#include "platform/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <utility>

#include "platform/filesystem.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"

namespace quorvane::platform {
namespace {

// As the kernel's own limit on the links of one lookup.
constexpr int kMaxLinks = 40;

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Whether group or others may write st, a sticky directory excepted.
bool OpenToOthers(const struct stat& st) {
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0);
}

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> out;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A directory on the way, as the walk met it.
struct Directory {
  std::string shown;  // the path it was reached by
  struct stat st {};
};

// One lookup of the path, component by component, each on the descriptor
// of the directory before it.
class Walk {
 public:
  explicit Walk(std::string path) : path_(std::move(path)) {}

  Result<TrustedFile> Run(std::size_t max_bytes) {
    pending_ = Components(path_);
    Error err = Restart();
    while (err.ok() && !pending_.empty() && !file_.valid()) {
      const std::string name = std::move(pending_.front());
      pending_.pop_front();
      err = Step(name);
    }
    // A path that ends at a directory ("/", or a link to one).
    if (err.ok() && !file_.valid()) err = Error::Sys("read", path_, EISDIR);
    if (!err.ok()) {
      Result<TrustedFile> out(std::move(err));
      out.value.refused = refused_;
      return out;
    }
    return Read(max_bytes);
  }

 private:
  Error Restart() {
    dir_ = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    Directory root{"/", {}};
    if (!dir_.valid() || ::fstat(dir_.get(), &root.st) != 0)
      return Error::Sys("open", path_, errno);
    return Enter(std::move(root));
  }

  // Takes in the next directory of the path. The one before it is now
  // known not to hold the file, so a user may own it.
  Error Enter(Directory next) {
    if (OpenToOthers(next.st)) return Refuse(next);
    Leave();
    passed_ = std::move(next);
    have_passed_ = true;
    return {};
  }

  void Leave() {
    if (have_passed_ && !TrustedOwner(passed_.st.st_uid)) {
      result_.user_owned.push_back(
          {passed_.shown, passed_.st.st_uid, static_cast<unsigned>(passed_.st.st_mode)});
    }
    have_passed_ = false;
  }

  Error Refuse(const Directory& what) {
    refused_ = true;
    return Error("someone other than root can write " + what.shown + ": owner uid " +
                 std::to_string(what.st.st_uid) + ", mode " + FileMode(what.st.st_mode));
  }

  Error Step(const std::string& name) {
    if (pending_.empty() && name != "." && name != "..") {
      // The file itself, opened for reading and checked on this very
      // descriptor; without blocking, so a FIFO never holds the agent.
      UniqueFd fd(::openat(dir_.get(), name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (fd.valid()) return Opened(name, std::move(fd));
      if (errno != ELOOP) return Error::Sys("open", path_, errno);
    }
    UniqueFd fd(::openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return Error::Sys("open", path_, errno);
    if (S_ISLNK(st.st_mode)) return Follow(fd.get());
    if (!S_ISDIR(st.st_mode)) return Error::Sys("open", path_, ENOTDIR);
    dir_ = std::move(fd);
    return Enter({JoinPath(passed_.shown, name), st});
  }

  // A symbolic link: its target's components come next, from "/" for an
  // absolute one, else from the directory that holds the link.
  Error Follow(int link) {
    if (++links_ > kMaxLinks) return Error::Sys("open", path_, ELOOP);
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlinkat(link, "", buf.data(), buf.size());
    if (n < 0) return Error::Sys("open", path_, errno);
    if (static_cast<std::size_t>(n) >= buf.size()) return Error::Sys("open", path_, ENAMETOOLONG);
    const std::string_view target(buf.data(), static_cast<std::size_t>(n));
    std::deque<std::string> parts = Components(target);
    pending_.insert(pending_.begin(), parts.begin(), parts.end());
    if (!target.starts_with('/')) return {};
    Leave();
    return Restart();
  }

  Error Opened(const std::string& name, UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::Sys("read", path_, errno);
    if (S_ISDIR(st.st_mode)) return Error::Sys("read", path_, EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("read " + path_ + ": not a regular file");
    // Whoever owns the directory that holds the file decides what is in it.
    if (!TrustedOwner(passed_.st.st_uid)) return Refuse(passed_);
    const Directory file{JoinPath(passed_.shown, name), st};
    if (!TrustedOwner(st.st_uid) || OpenToOthers(st)) return Refuse(file);
    result_.mode = static_cast<unsigned>(st.st_mode & 07777);
    file_ = std::move(fd);
    return {};
  }

  Result<TrustedFile> Read(std::size_t max_bytes) {
    Result<std::string> bytes = ReadAtMost(file_.get(), path_, max_bytes);
    if (!bytes.err.ok()) return bytes.err;
    result_.bytes = std::move(bytes.value);
    return {std::move(result_), {}};
  }

  const std::string path_;
  std::deque<std::string> pending_;
  UniqueFd dir_;
  UniqueFd file_;
  Directory passed_;  // the last directory entered, while have_passed_
  bool have_passed_ = false;
  TrustedFile result_;
  int links_ = 0;
  bool refused_ = false;
};

}  // namespace

Result<TrustedFile> ReadTrustedFile(const std::string& path, std::size_t max_bytes) {
  if (!path.starts_with('/')) return Error("open " + path + ": not an absolute path");
  return Walk(path).Run(max_bytes);
}

}  // namespace quorvane::platform
