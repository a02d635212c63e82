#include "platform/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/directory_reader.h"
#include "platform/unique_fd.h"

namespace quorvane::platform {
namespace {

// Directories deeper than this are reached by full path instead of through
// a held descriptor, so a very deep tree cannot run out of descriptors.
constexpr size_t kMaxHeldDescriptors = 48;

// One directory being walked: its names, read whole and sorted, and the
// next one to visit.
struct Frame {
  UniqueFd fd;  // none beyond kMaxHeldDescriptors: use path
  std::string path;
  std::vector<std::string> names;
  size_t next = 0;
};

constexpr size_t kNamesBufferSize = 64 * 1024;

// Every name of the open directory fd, "." and ".." left out; buf holds
// kNamesBufferSize bytes. Returns 0 or the errno of the failed read.
int ReadNames(int fd, char* buf, std::vector<std::string>* names) {
  return ForEachDirectoryEntry(fd, buf, kNamesBufferSize, [&](const char* name, unsigned char) {
    names->emplace_back(name);
    return true;
  });
}

class Walker {
 public:
  explicit Walker(const std::function<void(const Error&)>& on_error) : on_error_(on_error) {}

  uint64_t Run(const std::string& root) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, root.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      on_error_(Error::Sys("lstat", root, errno));
      return 0;
    }
    Visit(AT_FDCWD, nullptr, root, st);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.names.size()) {
        stack_.pop_back();
        continue;
      }
      const std::string& name = top.names[top.next++];
      // Beyond the held descriptors the child is named by its full path.
      std::string child_path;
      int at = top.fd.get();
      const char* rel = name.c_str();
      if (at < 0) {
        child_path = top.path + "/" + name;
        at = AT_FDCWD;
        rel = child_path.c_str();
      }
      if (::fstatat(at, rel, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        on_error_(Error::Sys("lstat", top.path + "/" + name, errno));
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        total_ += static_cast<uint64_t>(st.st_size);
        continue;
      }
      if (child_path.empty()) child_path = top.path + "/" + name;
      // Visit may grow stack_: top and name are not touched after it.
      Visit(at, at == AT_FDCWD ? nullptr : rel, std::move(child_path), st);
    }
    return total_;
  }

 private:
  // Counts one entry whose status is st: a non-directory adds its size; a
  // directory is read whole first and adds its own size only when that
  // succeeds, then waits on the stack for its names to be visited. The
  // entry is name within the directory at, or path itself when name is null.
  void Visit(int at, const char* name, std::string path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
      total_ += static_cast<uint64_t>(st.st_size);
      return;
    }
    // O_NOFOLLOW: a directory swapped for a link since its status was read
    // is not followed.
    UniqueFd fd(::openat(at, name != nullptr ? name : path.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      on_error_(Error::Sys("open", path, errno));
      return;
    }
    Frame frame;
    frame.path = std::move(path);
    if (int err = ReadNames(fd.get(), buf_.get(), &frame.names); err != 0) {
      on_error_(Error::Sys("readdirent", frame.path, err));
      return;
    }
    total_ += static_cast<uint64_t>(st.st_size);
    std::sort(frame.names.begin(), frame.names.end());
    if (stack_.size() < kMaxHeldDescriptors) frame.fd = std::move(fd);
    stack_.push_back(std::move(frame));
  }

  const std::function<void(const Error&)>& on_error_;
  // One buffer per walk, freed with it: a static one would stay resident
  // for the life of the process (and be set up again in every thread).
  std::unique_ptr<char[]> buf_{new char[kNamesBufferSize]};
  std::vector<Frame> stack_;
  uint64_t total_ = 0;
};

}  // namespace

uint64_t SumTreeSizes(const std::string& root, const std::function<void(const Error&)>& on_error) {
  return Walker(on_error).Run(root);
}

}  // namespace quorvane::platform
