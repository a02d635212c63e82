// The fault matrix: report cycles on the real collectors, the real command
// runner, host metrics, HTTP and MySQL clients, against real peers on
// loopback and real trees. Each case puts one fault in one peer or input,
// checks that the cycle logs it as it should, and then checks that the
// next cycle, with the fault gone, reports normally: a fault never leaves
// anything behind that spoils the next report.
//
// The fixture: a sites tree, a logs tree, a database directory and a
// backup cache in a temporary directory; a private MariaDB server on its
// own port; a report receiver; and a PATH holding only du (the real one,
// pointed at the fixture cache for the backup reading), a service that
// reports every service running and a bash that prints a version, so that
// a healthy cycle logs nothing at all.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/scheduler.h"
#include "testing/capture_logger.h"
#include "testing/http_server.h"
#include "testing/loopback_port.h"
#include "testing/mariadb_instance.h"
#include "testing/mysql_peer.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;
using testing::CaptureLogger;
using testing::HttpServer;
using testing::MariaDbInstance;
using testing::ReceivedRequest;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kCache = "/root/.cache/kopia/";

void WriteProgram(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.WriteFile(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(dir.Path(name).c_str(), 0755);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.starts_with(prefix); }

class FaultMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new MariaDbInstance;
    if (!db_->Start()) db_why_ = db_->why();
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  void SetUp() override {
    if (!db_why_.empty()) GTEST_SKIP() << "needs a private MariaDB server: " << db_why_;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    testing::OpenToAll(tmp_.path());
    testing::OpenToAll(bin_.path());
    tmp_.WriteFile("sites/alpha/index.html", "<p>hello</p>\n");
    tmp_.WriteFile("sites/alpha/public/img/logo.png", std::string(3000, 'p'));
    tmp_.MakeDir("sites/beta");
    tmp_.WriteFile("logs/alpha/nginx-access.log", std::string(5000, 'a'));
    tmp_.WriteFile("logs/alpha/apache-error.log", "boom\n");
    tmp_.WriteFile("logs/beta/nginx-error.log", "oops\n");
    tmp_.WriteFile("mysql/shop/items.ibd", std::string(1000, 'i'));
    tmp_.WriteFile("mysql/blog/posts.ibd", std::string(700, 'b'));
    tmp_.WriteFile("kopia/p0/blob", std::string(9000, 'k'));

    // The backup reading measures a fixed path; its du run is pointed at
    // the fixture cache, every other run goes to the real du unchanged.
    WriteProgram(bin_, "du",
                 "[ \"$1 $2\" = \"-s " + std::string(kCache) + "\" ] && set -- -s '" +
                     tmp_.Path("kopia/") + "'\nexec " + RealDu() + " \"$@\"");
    WriteProgram(bin_, "service",
                 "echo \"* $1.service\"\necho '     Active: active (running) since today'");
    WriteProgram(bin_, "bash", "printf 9.9.9");
    const char* path = ::getenv("PATH");
    system_path_ = path ? path : "/usr/local/bin:/usr/bin:/bin";
    path_.emplace("PATH", bin_.path());
  }

  static std::string RealDu() {
    for (const char* path : {"/usr/bin/du", "/bin/du"}) {
      if (::access(path, X_OK) == 0) return path;
    }
    return "du";
  }

  std::string Sites() const { return tmp_.Path("sites/"); }

  // Every reading on the fixture, the five-second processor window left
  // out, the report going to url.
  Config ConfigFor(const std::string& url, std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> values = {
        {"API_URL", url},
        {"AGENT_TOKEN", "fault-token"},
        {"SITES_DIRECTORY", Sites()},
        {"LOGS_DIRECTORY", tmp_.Path("logs/")},
        {"DATABASE_DIRECTORY", tmp_.Path("mysql/")},
        {"DB_USERNAME", "quorvane"},
        {"DB_PASSWORD", "p:w@d/x"},
        {"SKIP_CPU", "true"},
    };
    for (auto& [k, v] : extra) values[k] = v;
    Config cfg;
    cfg.SetFileValues(std::move(values));
    return cfg;
  }
  Config Healthy() { return ConfigFor(Server().Url("/api/metrics")); }

  static platform::MySqlEndpoint Db() {
    platform::MySqlEndpoint at;
    at.port = db_->port();
    at.login_limit = std::chrono::seconds(5);
    at.query_limit = std::chrono::seconds(20);
    return at;
  }

  // One report cycle; the lines it logged.
  static Lines Cycle(const Config& cfg) {
    CaptureLogger log;
    platform::Platform p{&log,
                         &platform::RealCommandRunner(),
                         &platform::RealHostMetrics(),
                         &platform::RealHttpClient(),
                         &platform::RealMySqlClient(),
                         &platform::RealWatchedWork()};
    startCycle(cfg, p, CollectorsOn(p, Db()));
    return log.lines();
  }

  // The body of the last report the receiver took.
  std::string LastReport() {
    std::vector<ReceivedRequest> got = Server().requests();
    return got.empty() ? "" : got.back().body;
  }

  // What a report lacks of the readings of the fixture; empty when it has
  // them all.
  std::string MissingFromNormalReport(const std::string& body) const {
    const std::string root = tmp_.Path("sites");
    std::string missing;
    for (const std::string& part : {
             std::string(R"("services":{"nginx":true,"apache":true,"mysql":true})"),
             std::string(R"("agent-version":"9.9.9")"),
             std::string(R"("directories":{"alpha":{"size":)"),
             std::string(R"(},"beta":{"size":)"),
             R"("autocomplete":{"folders":[{"path":")" + root + R"(/alpha","isEmpty":false},)" +
                 R"({"path":")" + root + R"(/beta","isEmpty":true},)",
             std::string(R"("mysql":{"information_schema":{"size":")"),
             std::string(R"("logs":{"alpha":{"apache-error.log":)"),
             std::string(R"("backups_cache_size":{"total":)"),
             std::string(R"("database_directories":{"blog":{"size":)"),
         }) {
      if (body.find(part) == std::string::npos) missing += part + "\n";
    }
    if (body.find(R"("backups_cache_size":{"total":0})") != std::string::npos) {
      missing += "a backup cache size\n";
    }
    return missing;
  }
  void ExpectNormalReport(const std::string& body) const {
    EXPECT_EQ(MissingFromNormalReport(body), "") << body;
  }

  // A cycle with no fault: nothing logged, the whole report received.
  void ExpectNormalCycle(const Config& cfg) {
    const size_t before = Server().requests().size();
    EXPECT_EQ(Cycle(cfg), Lines{});
    EXPECT_EQ(Server().requests().size(), before + 1);
    ExpectNormalReport(LastReport());
  }

  // The receiver answers with fault_ while it is set, else with 200 OK.
  void SetFault(HttpServer::Handler fault) {
    std::lock_guard<std::mutex> lock(fault_mu_);
    fault_ = std::move(fault);
  }

  static MariaDbInstance* db_;
  static std::string db_why_;
  TempDir tmp_;
  TempDir bin_;
  std::string system_path_;
  std::optional<ScopedEnv> path_;
  std::mutex fault_mu_;
  HttpServer::Handler fault_;
  // Started on first use: the unprivileged case forks, and a fork must not
  // catch another thread of this process half-way through its start-up.
  HttpServer& Server() {
    if (!server_) {
      server_.emplace([this](const ReceivedRequest& r) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(fault_mu_);
        if (fault_) return fault_(r);
        return HttpServer::Reply("200 OK");
      });
    }
    return *server_;
  }
  std::optional<HttpServer> server_;
};

MariaDbInstance* FaultMatrixTest::db_ = nullptr;
std::string FaultMatrixTest::db_why_;

TEST_F(FaultMatrixTest, HealthyCycleLogsNothingAndCarriesEveryReading) {
  ExpectNormalCycle(Healthy());
  const std::vector<ReceivedRequest> got = Server().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("X-Agent-Token"), "fault-token");
}

// ---- the report server ------------------------------------------------------

// The lines about the send: with DEBUG every cycle logs its progress and
// the report as well, which these cases do not look at.
Lines SendLines(const Lines& lines) {
  Lines out;
  for (const std::string& line : lines) {
    if (StartsWith(line, "Issue sending request: ") ||
        StartsWith(line, "Platform HTTP response code was: ")) {
      out.push_back(line);
    }
  }
  return out;
}

TEST_F(FaultMatrixTest, ReportServerMisbehavingThenAnsweringAgain) {
  const std::string url = Server().Url("/api/metrics");
  const std::string issue = "Issue sending request: Post \"" + url + "\": ";
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // nullopt: never answer
    std::string want;                   // the send line of the faulty cycle
    const char* reason = "";            // a part of the failure's reason
  } cases[] = {
      {"answers 500", HttpServer::Reply("500 Internal Server Error", "", "no"),
       "Platform HTTP response code was: 500 Internal Server Error"},
      {"closes inside the status line", std::string("HTTP/1.1 200 O"), issue},
      // A status line is an answer, even when the headers after it are cut.
      {"closes inside the headers", std::string("HTTP/1.1 200 OK\r\nContent-Le"),
       "Platform HTTP response code was: 200 OK"},
      // The body is never awaited: the status is in, the report delivered.
      {"closes inside the body",
       std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc"),
       "Platform HTTP response code was: 200 OK"},
      {"redirects in a loop",
       HttpServer::Reply("307 Temporary Redirect", "Location: /api/metrics\r\n"), issue,
       "stopped after 10 redirects"},
      {"never answers", std::nullopt, issue, "timed out after 10"},
  };
  const Config cfg = ConfigFor(url, {{"DEBUG", "true"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Server().requests().size();
    SetFault([&](const ReceivedRequest&) { return c.answer; });
    Lines sent = SendLines(Cycle(cfg));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(StartsWith(sent[0], c.want)) << sent[0];
    EXPECT_NE(sent[0].find(c.reason), std::string::npos) << sent[0];
    EXPECT_GT(Server().requests().size(), before);

    SetFault(nullptr);
    EXPECT_EQ(SendLines(Cycle(cfg)), Lines{"Platform HTTP response code was: 200 OK"});
    ExpectNormalReport(LastReport());
  }
}

TEST_F(FaultMatrixTest, ReportServerRefusingThenListening) {
  const int port = static_cast<int>(testing::ClosedPort());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/metrics";
  const Config cfg = ConfigFor(url);
  Lines lines = Cycle(cfg);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(StartsWith(lines[0], "Issue sending request: Post \"" + url + "\": ")) << lines[0];

  HttpServer back([](const ReceivedRequest&) { return HttpServer::Reply("200 OK"); }, port);
  EXPECT_EQ(Cycle(cfg), Lines{});
  ASSERT_EQ(back.requests().size(), 1u);
  ExpectNormalReport(back.requests()[0].body);
}

// An https receiver (a python3 child) with a self-signed certificate made
// for this test. Its standard output tells what it saw.
class TlsReceiver {
 public:
  explicit TlsReceiver(const TempDir& dir) {
    const std::string cert = dir.Path("cert.pem"), key = dir.Path("key.pem");
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why_ = "openssl could not make a certificate";
      return;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = std::string(QUORVANE_SOURCE_DIR) + "/tests/e2e/tls_receiver.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
    std::string port = ReadLine();
    if (port.empty()) why_ = "the python3 https receiver did not start";
    url_ = "https://127.0.0.1:" + port + "/api/metrics";
  }
  ~TlsReceiver() {
    if (to_ >= 0) ::close(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& why() const { return why_; }
  const std::string& url() const { return url_; }
  // Ends the receiver; what it reported after its port, one line each.
  Lines Finish() {
    ::close(to_);
    to_ = -1;
    Lines seen;
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) seen.push_back(line);
    return seen;
  }

 private:
  std::string ReadLine() {
    char buf[4096];
    if (!from_ || !std::fgets(buf, sizeof buf, from_)) return "";
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  std::string url_;
  std::string why_;
};

TEST_F(FaultMatrixTest, SelfSignedCertificateIsRefusedAndNothingIsSent) {
  TempDir keys;
  std::optional<ScopedEnv> system_path;
  system_path.emplace("PATH", system_path_);  // openssl and python3
  TlsReceiver tls(keys);
  system_path.reset();
  if (!tls.why().empty()) GTEST_SKIP() << tls.why();
  Lines lines = Cycle(ConfigFor(tls.url()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(StartsWith(lines[0], "Issue sending request: Post \"" + tls.url() + "\": "))
      << lines[0];
  EXPECT_NE(lines[0].find("certificate"), std::string::npos) << lines[0];
  Lines seen = tls.Finish();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(StartsWith(seen[0], "handshake failed: ")) << seen[0];

  // The agent cannot be made to trust the certificate; its next cycle
  // goes to a receiver it can reach, and nothing of the refusal remains.
  ExpectNormalCycle(Healthy());
}

// ---- the database server ----------------------------------------------------

TEST_F(FaultMatrixTest, DatabaseServerStoppedThenStartedAgain) {
  db_->Stop();
  EXPECT_EQ(Cycle(Healthy()), Lines{"Failed to query the MYSQL server! skipping Databases task"});
  EXPECT_NE(LastReport().find(R"("mysql":{},"logs":{"alpha")"), std::string::npos) << LastReport();

  ASSERT_TRUE(db_->Start()) << db_->why();
  ExpectNormalCycle(Healthy());
}

// While the server is down, a scripted one on its port drops the connection
// after the first row: the client's line, and the schema read is reported.
TEST_F(FaultMatrixTest, DatabaseAnswerBrokenOff) {
  db_->Stop();
  {
    testing::MySqlPeerScript script;
    script.port = db_->port();
    script.password = "p:w@d/x";
    script.rows = {{"shop", "16384"}, {"blog", "32768"}};
    script.drop_after_rows = 1;
    testing::MySqlPeer peer(script);
    EXPECT_EQ(Cycle(Healthy()), Lines{"[mysql] connection broken while reading the server's "
                                      "reply: the server closed the connection"});
    EXPECT_NE(LastReport().find(R"("mysql":{"shop":{"size":"16384"}},)"), std::string::npos)
        << LastReport();
  }
  ASSERT_TRUE(db_->Start()) << db_->why();
  ExpectNormalCycle(Healthy());
}

// ---- the programs run -------------------------------------------------------

TEST_F(FaultMatrixTest, ProgramsMissingFromPathOrKilled) {
  const std::string cache = kCache;
  auto lines_for = [&](const std::string& why) {
    return Lines{
        "Error getting nginx service status: " + why,
        "Error getting apache2 service status: " + why,
        "Error getting mysql service status: " + why,
        "Could not get Agent version: " + why,
        "Error getting website sizes: " + why,
        "Error running du command on " + cache + ": " + why,
    };
  };
  TempDir empty;
  TempDir killers;
  for (const char* name : {"du", "service", "bash"}) WriteProgram(killers, name, "kill -9 $$");
  struct Case {
    const char* name;
    std::string path;
    Lines want;
  } cases[] = {
      {"missing",
       empty.path(),
       {"Error getting nginx service status: exec: \"service\": executable file not found in $PATH",
        "Error getting apache2 service status: exec: \"service\": executable file not found in "
        "$PATH",
        "Error getting mysql service status: exec: \"service\": executable file not found in $PATH",
        "Could not get Agent version: exec: \"bash\": executable file not found in $PATH",
        "Error getting website sizes: exec: \"du\": executable file not found in $PATH",
        "Error running du command on " + cache +
            ": exec: \"du\": executable file not found in "
            "$PATH"}},
      {"killed by a signal", killers.path(), lines_for("signal: killed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScopedEnv path("PATH", c.path);
      EXPECT_EQ(Cycle(Healthy()), c.want);
      const std::string body = LastReport();
      for (const char* part :
           {R"("services":{"nginx":false,"apache":false,"mysql":false})", R"("agent-version":"")",
            R"("directories":null)", R"("backups_cache_size":{"total":0})"}) {
        EXPECT_NE(body.find(part), std::string::npos) << part << " in\n" << body;
      }
    }
    ExpectNormalCycle(Healthy());
  }
}

// ---- the trees ----------------------------------------------------------------

TEST_F(FaultMatrixTest, UnreadableDirectoryInEachTree) {
  // Owned by nobody, so the unprivileged run can give the rights back.
  const std::vector<std::string> locked = {"sites/alpha/private", "logs/beta", "mysql/shop/locked",
                                           "kopia/locked"};
  for (const std::string& dir : locked) {
    tmp_.WriteFile(dir + "/inside", "x");
    ASSERT_EQ(::chown(tmp_.Path(dir).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(tmp_.Path(dir).c_str(), 0), 0);
  }
  // Everything the two cycles need is made inside the child, the receiver
  // included; what they logged and received comes back as text.
  auto run = testing::RunUnprivileged([&] {
    HttpServer receiver([](const ReceivedRequest&) { return HttpServer::Reply("200 OK"); });
    const Config cfg = ConfigFor(receiver.Url("/api/metrics"));
    std::string out;
    for (const std::string& line : Cycle(cfg)) out += line + "\n";
    out += "--\n";
    for (const std::string& dir : locked) ::chmod(tmp_.Path(dir).c_str(), 0755);
    for (const std::string& line : Cycle(cfg)) out += line + "\n";
    const std::vector<ReceivedRequest> got = receiver.requests();
    out += "reports: " + std::to_string(got.size()) + "\n";
    if (got.size() == 2) {
      // du's exit status 1 loses only the locked directory: the sites are
      // all there, alpha without its private part.
      if (got[0].body.find(R"("directories":{"alpha":{"size":)") == std::string::npos ||
          got[0].body.find(R"("beta":{"apache-error.log")") != std::string::npos) {
        out += "first report: " + got[0].body + "\n";
      }
      out += MissingFromNormalReport(got[1].body);
    }
    return out;
  });
  for (const std::string& dir : locked) ::chmod(tmp_.Path(dir).c_str(), 0755);
  if (!run.ran) GTEST_SKIP() << "needs a user without rights: " << run.why_not;

  EXPECT_EQ(run.output,
            "Error getting website sizes: exit status 1\n"
            "Error getting log file size: open " +
                tmp_.Path("logs/beta") +
                ": permission denied\n"
                "Error running du command on /root/.cache/kopia/: exit status 1\n"
                "Error getting database: shop size: open " +
                tmp_.Path("mysql/shop/locked") +
                ": permission denied\n"
                "--\n"
                "reports: 2\n");
}

TEST_F(FaultMatrixTest, LoopingSymbolicLinksInEachTreeAndAsEachRoot) {
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"sites/alpha/up", ".."},
           {"sites/alpha/self", "self"},
           {"sites/loop", "loop"},
           {"logs/alpha/nginx-access.log.loop", "nginx-access.log.loop"},
           {"logs/alpha/up", ".."},
           {"logs/loop", "loop"},
           {"mysql/shop/up", ".."},
           {"mysql/loop", "loop"},
           {"kopia/p0/up", ".."},
           {"roots/sites", "sites"},
           {"roots/logs", "logs"},
           {"roots/mysql", "mysql"},
       }) {
    tmp_.MakeDir(std::filesystem::path(link).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), tmp_.Path(link).c_str()), 0) << link;
  }
  // Links are never followed into a walk, so loops inside the trees change
  // nothing.
  ExpectNormalCycle(Healthy());

  // Roots that are looping links cannot be read at all.
  Config roots =
      ConfigFor(Server().Url("/api/metrics"), {{"SITES_DIRECTORY", tmp_.Path("roots/sites/")},
                                               {"LOGS_DIRECTORY", tmp_.Path("roots/logs/")},
                                               {"DATABASE_DIRECTORY", tmp_.Path("roots/mysql/")}});
  EXPECT_EQ(Cycle(roots),
            (Lines{"Error getting website sizes: exit status 1",
                   "Problems Scanning Logs Directories!", "Could not get the logs directory"}));
  const std::string body = LastReport();
  for (const char* part : {R"("directories":null)", R"("autocomplete":{"folders":[]})",
                           R"("logs":{})", R"("database_directories":{})"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << " in\n" << body;
  }
  ExpectNormalCycle(Healthy());
}

TEST_F(FaultMatrixTest, DirectoriesVanishingWhileTheyAreMeasured) {
  // Trees that come and go as fast as they can while cycles run. Which
  // cycle sees what is a race; what it may log is not. The churn makes
  // every path beforehand and then calls the kernel alone: the readings
  // fork their walks meanwhile, and a thread inside the allocator at a
  // fork would leave the child waiting on its lock for good.
  std::vector<std::string> dirs, files;  // in the order they are made
  for (const char* tree : {"sites/gamma", "sites/alpha/gamma", "logs/gamma", "logs/alpha/gamma",
                           "mysql/gamma", "mysql/shop/gamma", "kopia/gamma"}) {
    const std::string base = tmp_.Path(tree);
    for (const std::string& dir : {base, base + "/a", base + "/a/b"}) dirs.push_back(dir);
    for (int i = 0; i < 12; ++i) {
      for (const char* name : {"/a/nginx-access.log.", "/a/b/file.", "/nginx-error.log."}) {
        files.push_back(base + name + std::to_string(i));
      }
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::thread churn([&] {
    while (!stop) {
      for (const std::string& dir : dirs) ::mkdir(dir.c_str(), 0755);
      for (const std::string& file : files) {
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      }
      for (const std::string& file : files) ::unlink(file.c_str());
      for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) ::rmdir(dir->c_str());
      ++rounds;
    }
  });
  const std::vector<std::string> allowed = {
      "Error getting website sizes: exit status 1",
      "Error getting log file size: ",
      "Error getting database: gamma size: ",
      "Error getting database: shop size: ",
      "Error running du command on /root/.cache/kopia/: exit status 1",
  };
  const Config cfg = Healthy();
  constexpr int kCycles = 8;
  for (int i = 0; i < kCycles; ++i) {
    for (const std::string& line : Cycle(cfg)) {
      bool known = false;
      for (const std::string& prefix : allowed) known = known || StartsWith(line, prefix);
      EXPECT_TRUE(known) << line;
    }
  }
  stop = true;
  churn.join();
  EXPECT_GT(rounds.load(), 0);
  EXPECT_EQ(Server().requests().size(), static_cast<size_t>(kCycles));
  ExpectNormalCycle(cfg);
}

// ---- the configuration --------------------------------------------------------

TEST_F(FaultMatrixTest, ConfigurationWithFaultyLinesFallsBackToTheDefaults) {
  const std::string wrap = "Failed to read quorvane config file: While parsing config: ";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"no form at all", "DEBUG=true\nSKIP_CPU=1\nNOT A LINE\n",
       wrap + "line `NOT A LINE` doesn't match format"},
      {"colon without a blank", "SKIP_CPU:true\n",
       wrap + "line `SKIP_CPU:true` doesn't match format"},
      {"blank between key and colon", "SKIP_CPU : true\n",
       wrap + "line `SKIP_CPU : true` doesn't match format"},
      {"key with a dash", "SKIP-CPU=true\n", wrap + "line `SKIP-CPU=true` doesn't match format"},
      {"export of an unset key", "export NOPE\n",
       wrap + "line `export NOPE` has an unset variable"},
      {"export of a set key", "NOPE=1\nexport NOPE\n",
       wrap + "line `export NOPE` doesn't match format"},
      {"quote never closed", "API_URL=\"http://127.0.0.1/\nDEBUG=true\n", wrap + "missing quotes"},
      {"secret on a faulty line", "AGENT_TOKEN s3cr3t\n",
       wrap + "line `AGENT_TOKEN***` doesn't match format"},
      {"line too long", "DEBUG=true\nAGENT_TOKEN=" + std::string(70000, 't') + "\n",
       wrap + "line 2 is too long (more than 65535 bytes)"},
      {"UTF-16 with a faulty line",
       std::string("\xFF\xFE"
                   "D\0=\0\n\0?\0?\0\n\0",
                   14),
       wrap + "line `??` doesn't match format"},
      {"invalid UTF-8 in a key", "DEB\xFFUG=true\n",
       wrap + "line `DEB\xFFUG=true` doesn't match format"},
  };
  TempDir dir;
  CaptureLogger quiet;
  const Config defaults = NewFromFile(dir.Path("none"), quiet);
  std::optional<Config> last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WritePrivateFile("config", c.text);
    CaptureLogger log;
    Config cfg = NewFromFile(dir.Path("config"), log);
    EXPECT_EQ(log.lines(), Lines{c.want});
    for (ConfigKey key : {kApiUrl, kAgentToken, kSitesDirectory, kLogsDirectory, kDatabaseDirectory,
                          kDbUsername, kDbPassword}) {
      EXPECT_EQ(cfg.GetString(key), defaults.GetString(key)) << key.name();
    }
    for (ConfigKey key : {kDebug, kSkipCpu, ConfigKey("NOPE"), ConfigKey("D")}) {
      EXPECT_FALSE(cfg.GetBool(key)) << key.name();
    }
    for (const std::string& raw : log.raw()) EXPECT_EQ(raw.find("s3cr3t"), std::string::npos);
    last = std::move(cfg);
  }

  // The agent goes on with the defaults: every cycle posts to the default
  // report URL (here through a loopback proxy, so nothing leaves the
  // machine) with an empty token.
  ScopedEnv proxy("http_proxy", Server().Url(""));
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (const std::string& line : Cycle(*last)) {
      EXPECT_FALSE(StartsWith(line, "Issue sending request")) << line;
    }
  }
  const std::vector<ReceivedRequest> got = Server().requests();
  ASSERT_EQ(got.size(), 2u);
  for (const ReceivedRequest& r : got) {
    EXPECT_EQ(r.target, defaults.GetString(kApiUrl));
    EXPECT_EQ(r.Header("X-Agent-Token"), "");
    EXPECT_TRUE(StartsWith(r.body, R"({"cpu":{"usage":)")) << r.body;
  }
}

}  // namespace
}  // namespace quorvane
