/*
 * Runs a private MariaDB server as a child process. The constructor only picks a port and makes
 * the data directory; Start finds an installed program, forks, execs it and tries the port until a
 * connection succeeds, the child ends or 60 seconds pass. pid_ carries the state: below zero there
 * is no child, and Stop does nothing. Port and data directory stay the same for the object's life,
 * so a Start after a Stop comes back on the same data.
 */
#include "testing/mariadb_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/loopback_port.h"

namespace quorvane::testing {
namespace {

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool Accepts(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Keeps the last 2000 bytes: a log of 2500 is returned from offset 500. A file that cannot be
// opened gives an empty text.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

MariaDbInstance::MariaDbInstance() : port_(ClosedPort()) { dir_.MakeDir("data"); }

MariaDbInstance::~MariaDbInstance() { Stop(); }

std::string MariaDbInstance::Program() {
  for (const char* path : {"/usr/sbin/mariadbd", "/usr/sbin/mysqld", "/usr/local/sbin/mariadbd",
                           "/usr/libexec/mariadbd"}) {
    if (Executable(path)) return path;
  }
  return "";
}

bool MariaDbInstance::Start() {
  const std::string program = Program();
  if (program.empty()) {
    why_ = "no MariaDB server program on this machine";
    return false;
  }
  std::vector<std::string> args = {
      program,
      "--no-defaults",
      "--datadir=" + dir_.Path("data"),
      "--socket=" + dir_.Path("mysqld.sock"),
      "--pid-file=" + dir_.Path("mysqld.pid"),
      "--log-error=" + dir_.Path("error.log"),
      "--bind-address=127.0.0.1",
      "--port=" + std::to_string(port_),
      "--skip-grant-tables",
      "--skip-log-bin",
      "--innodb-buffer-pool-size=8M",
      "--innodb-log-file-size=4M",
  };
  if (::geteuid() == 0) args.push_back("--user=root");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before the fork so that the child can tell whether the parent died before prctl took
  // effect; no death signal would come then. Linux ties that signal to the thread that forked, so
  // this thread must outlive the server.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    why_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it has ended, this call reaps it, and pid_ is
    // cleared so that Stop cannot signal a number that may be in use again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "the server ended at start-up:\n" + Tail(dir_.Path("error.log"));
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_ = "the server did not accept connections within 60 s:\n" + Tail(dir_.Path("error.log"));
  Stop();
  return false;
}

void MariaDbInstance::Stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // A signal may interrupt the wait; trying again makes sure the child is reaped.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace quorvane::testing
