/*
 * Starts a Python FUSE daemon as a child process and polls the mount table until the mount
 * appears, the daemon ends or ten seconds pass. A hold file next to the mountpoint makes
 * operations wait: the constructor creates it before the daemon starts, and Release deletes it.
 * The destructor releases, detaches the mount and then reaps the daemon.
 */
#include "testing/stall_fs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvane::testing {
namespace {

// Whether mountpoint is a FUSE mount, from the mount table alone (nothing
// asks the file system, which may not answer).
bool IsFuseMount(const std::string& mountpoint) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    // In "36 25 0:50 / /tmp/m rw - fuse x rw" the fifth field is the mountpoint and the type
    // follows the dash.
    if (point == mountpoint && line.find(" - fuse ") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

StallFs::StallFs(const std::string& mountpoint, Options options)
    : mountpoint_(mountpoint), hold_(mountpoint + ".hold") {
  if (::geteuid() != 0) {
    why_not_ = "mounting takes root";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/fuse";
    return;
  }
  if (options.held) ::close(::open(hold_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  std::vector<std::string> args = {"/usr/bin/python3",
                                   QUORVANE_SOURCE_DIR "/tests/fuse/stall_fs.py",
                                   mountpoint,
                                   "--hold",
                                   hold_,
                                   "--delay",
                                   std::to_string(options.delay)};
  if (!options.fail_under.empty()) {
    args.push_back("--fail-under");
    args.push_back(options.fail_under);
  }
  std::vector<char*> argv;
  // These pointers go into the strings of args, so args must be complete by now; a later push_back
  // could move them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&daemon_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    daemon_ = -1;
    why_not_ = "cannot start /usr/bin/python3";
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition also stores its result, so mounted_ is right whether the mount or the deadline
  // ends the loop.
  while (!(mounted_ = IsFuseMount(mountpoint)) && std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
      // The child is reaped here, so its pid is forgotten; otherwise the destructor would signal a
      // pid that may since belong to another process.
      daemon_ = -1;
      why_not_ = "tests/fuse/stall_fs.py ended (python3-fusepy missing?)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!mounted_) why_not_ = "tests/fuse/stall_fs.py did not mount within 10 s";
}

void StallFs::Release() { ::unlink(hold_.c_str()); }

StallFs::~StallFs() {
  // Comes first so that held operations can finish before the mount and the daemon go.
  Release();
  if (mounted_) ::umount2(mountpoint_.c_str(), MNT_DETACH);
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
  }
}

}  // namespace quorvane::testing
