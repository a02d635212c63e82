#include "lib/scheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>

#include "testing/capture_logger.h"
#include "testing/http_server.h"

namespace quorvane {
namespace {

using testing::CaptureLogger;
using testing::HttpServer;
using testing::ReceivedRequest;

struct Call {
  std::string name;
  int count;  // the counter's value when the collector was called
  const WaitGroup* wg;
};

// A collector that notes its call and delivers record by the contract.
template <class T>
Collector<T> Fake(std::vector<Call>& calls, std::string name, T record) {
  return [&calls, name, record](const Config&, Channel<T>& out, WaitGroup& wg) {
    calls.push_back({name, wg.Count(), &wg});
    Deliver(out, wg, record);
  };
}

// Every collector delivering the record it gives when skipped.
Collectors Skipped(std::vector<Call>& calls) {
  return Collectors{
      Fake(calls, "cpu", CpuUsage{}),
      Fake(calls, "memory", MemoryUsage{}),
      Fake(calls, "disk", DiskUsage{}),
      Fake(calls, "uptime", Uptime{}),
      Fake(calls, "services", ServiceStatus{}),
      Fake(calls, "system", System{}),
      Fake(calls, "websites", WebsiteSizes{}),
      Fake(calls, "autocomplete", GitAutoCompleteDirectories{}),
      Fake(calls, "databases", Database{std::map<std::string, Size>{}}),
      Fake(calls, "logs", LogsDirectories{LogsDirectories::value_type{}}),
      Fake(calls, "backups", BackupsCache{}),
      Fake(calls, "database_directories", DatabaseSizesOnDisk{}),
  };
}

constexpr const char* kAllSkipped =
    R"({"cpu":{"usage":0},"memory":{"total":0,"free":0,"used":0,"used_percentage":0},)"
    R"("disk":{"total":0,"free":0,"used":0,"used_percentage":0},"uptime":{"time":0},)"
    R"("services":{"nginx":false,"apache":false,"mysql":false},)"
    R"("system":{"os":"","kernel":"","agent-version":""},"directories":null,)"
    R"("autocomplete":{"folders":null},"mysql":{},"logs":{},"backups_cache_size":{"total":0},)"
    R"("database_directories":null})";

TEST(CollectMetrics, RunsCpuAloneThenTheOthersInOrderAndKeepsEveryRecord) {
  std::vector<Call> calls;
  auto logs = std::make_shared<LogSizes>(LogSizes{1, 2, 3});
  Collectors c{
      Fake(calls, "cpu", CpuUsage{12.5}),
      Fake(calls, "memory", MemoryUsage{1, 2, 3, 4.5}),
      Fake(calls, "disk", DiskUsage{5, 6, 7, 8.5}),
      Fake(calls, "uptime", Uptime{99}),
      Fake(calls, "services", ServiceStatus{true, false, true}),
      Fake(calls, "system", System{"debian", "6.1", "1.0"}),
      Fake(calls, "websites", WebsiteSizes{SizeDirMap{{"blog", SizeDir{10}}}}),
      Fake(calls, "autocomplete",
           GitAutoCompleteDirectories{std::vector<Folder>{{"/s/blog", true}}}),
      Fake(calls, "databases", Database{std::map<std::string, Size>{{"shop", Size{"16384"}}}}),
      Fake(calls, "logs",
           LogsDirectories{std::map<std::string, std::shared_ptr<LogSizes>>{{"blog", logs}}}),
      Fake(calls, "backups", BackupsCache{77}),
      Fake(calls, "database_directories", DatabaseSizesOnDisk{SizeDirMap{{"mysql", SizeDir{4}}}}),
  };
  Config cfg;
  Metrics m = collectMetrics(cfg, c);

  std::vector<std::string> order;
  for (const Call& call : calls) order.push_back(call.name);
  EXPECT_EQ(order, (std::vector<std::string>{"cpu", "memory", "disk", "uptime", "services",
                                             "system", "websites", "autocomplete", "databases",
                                             "logs", "backups", "database_directories"}));
  // The CPU collector has a counter of its own, set to 1; the others share
  // one set to 11 beforehand, which each done brings down by one.
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[0].count, 1);
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].count, static_cast<int>(12 - i)) << calls[i].name;
    EXPECT_EQ(calls[i].wg, calls[1].wg) << calls[i].name;
  }
  EXPECT_NE(calls[0].wg, calls[1].wg);

  EXPECT_EQ(m.Cpu.Percentage, 12.5);
  EXPECT_EQ(m.Memory.UsedPercentage, 4.5);
  EXPECT_EQ(m.Disk.Total, 5u);
  EXPECT_EQ(m.Uptime.Time, 99u);
  EXPECT_TRUE(m.ServiceStatus.Nginx && !m.ServiceStatus.Apache && m.ServiceStatus.Mysql);
  EXPECT_EQ(m.System.Os, "debian");
  ASSERT_TRUE(m.WebsiteSizes.has_value());
  EXPECT_EQ(m.WebsiteSizes->at("blog").Size, 10u);
  ASSERT_TRUE(m.GitAutoCompleteDirectories.Folders.has_value());
  EXPECT_EQ(m.GitAutoCompleteDirectories.Folders->at(0).Path, "/s/blog");
  ASSERT_TRUE(m.Databases.has_value());
  EXPECT_EQ(m.Databases->at("shop").Size, "16384");
  ASSERT_TRUE(m.Logs.has_value());
  EXPECT_EQ(m.Logs->at("blog"), logs);  // the very record, not a copy
  EXPECT_EQ(m.BackupsCache.Total, 77u);
  ASSERT_TRUE(m.DatabaseSizesOnDisk.has_value());
  EXPECT_EQ(m.DatabaseSizesOnDisk->at("mysql").Size, 4u);
}

// A cycle against a real HTTP server on loopback, with a logger that keeps
// its lines.
class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }

  static Config ConfigWith(std::map<std::string, std::string> values) {
    Config cfg;
    cfg.SetFileValues(std::move(values));
    return cfg;
  }

  platform::Platform Platform() {
    return platform::Platform{
        &log, nullptr, nullptr, &platform::RealHttpClient(), nullptr, &platform::RealWatchedWork()};
  }

  CaptureLogger log;
  std::vector<Call> calls;
};

std::optional<std::string> Ok(const ReceivedRequest&) { return HttpServer::Reply("200 OK"); }

TEST_F(CycleTest, PostsTheReportWithBothHeadersAndLogsItWithDebug) {
  HttpServer server(Ok);
  Config cfg = ConfigWith(
      {{"API_URL", server.Url("/api/metrics")}, {"AGENT_TOKEN", "tok-e2"}, {"DEBUG", "true"}});
  startCycle(cfg, Platform(), Skipped(calls));

  std::vector<ReceivedRequest> got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/metrics");
  EXPECT_EQ(got[0].body, kAllSkipped);
  EXPECT_FALSE(got[0].chunked);
  EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(std::string(kAllSkipped).size()));
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].Header("X-Agent-Token"), "tok-e2");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{kAllSkipped, "Platform HTTP response code was: 200 OK"}));
}

TEST_F(CycleTest, WithoutDebugASuccessfulCycleLogsNothingEvenOn401) {
  for (const char* status : {"200 OK", "401 Unauthorized"}) {
    HttpServer server([&](const ReceivedRequest&) { return HttpServer::Reply(status); });
    startCycle(ConfigWith({{"API_URL", server.Url("/api/metrics")}}), Platform(), Skipped(calls));
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CycleTest, DebugLogsTheStatusOfAnyAnswer) {
  HttpServer server([](const ReceivedRequest&) { return HttpServer::Reply("401 Unauthorized"); });
  sendReport(ConfigWith({{"API_URL", server.Url("/api/metrics")}, {"DEBUG", "true"}}), Platform(),
             {"{}", {}});
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"{}", "Platform HTTP response code was: 401 Unauthorized"}));
}

TEST_F(CycleTest, LongReportIsLoggedInPiecesEachOnItsOwnLine) {
  HttpServer server(Ok);
  std::string report = "\"" + std::string(2998, 'x') + "\"";  // 3000 characters
  sendReport(ConfigWith({{"API_URL", server.Url("/m")}, {"DEBUG", "1"}}), Platform(), {report, {}});
  ASSERT_EQ(log.lines().size(), 4u);
  EXPECT_EQ(log.lines()[0].size(), 1024u);
  EXPECT_EQ(log.lines()[1].size(), 1024u);
  EXPECT_EQ(log.lines()[2].size(), 952u);
  EXPECT_EQ(log.lines()[0] + log.lines()[1] + log.lines()[2], report);
  for (const std::string& raw : log.raw()) {
    // "YYYY/MM/DD HH:MM:SS " ahead of every piece.
    EXPECT_EQ(raw[4], '/');
    EXPECT_EQ(raw[19], ' ');
    EXPECT_EQ(raw.back(), '\n');
  }
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, report);
}

TEST_F(CycleTest, UnsetTokenStillSendsTheHeaderEmpty) {
  HttpServer server(Ok);
  sendReport(ConfigWith({{"API_URL", server.Url("/m")}}), Platform(), {"{}", {}});
  std::vector<ReceivedRequest> got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  const std::vector<std::string>& lines = got[0].header_lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Agent-Token:"), lines.end());
}

TEST_F(CycleTest, ReportThatCannotBeEncodedIsNotSent) {
  HttpServer server(Ok);
  Collectors c = Skipped(calls);
  c.GetDiskInfo = Fake(calls, "disk", DiskUsage{0, 0, 0, std::numeric_limits<double>::quiet_NaN()});
  startCycle(ConfigWith({{"API_URL", server.Url("/m")}, {"DEBUG", "true"}}), Platform(), c);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("Could not encode the report: ")) << log.lines()[0];
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(CycleTest, RefusedRequestsSendNothingAndNeverLogTheToken) {
  HttpServer server(Ok);
  struct Case {
    std::string url;
    std::string token;
    std::string want_prefix;
  } cases[] = {
      {server.Url("/api/metrics"), "s3cr3t\nX-Injected: 1",
       "Issue sending request: Post \"" + server.Url("/api/metrics") +
           "\": invalid header value for \"X-Agent-Token\""},
      {"http://report host/api/metrics", "s3cr3t", "Issue sending request: parse \""},
      {"", "s3cr3t", "Issue sending request: Post \"\": "},
  };
  for (const Case& c : cases) {
    CaptureLogger one;
    platform::Platform p{
        &one, nullptr, nullptr, &platform::RealHttpClient(), nullptr, &platform::RealWatchedWork()};
    sendReport(ConfigWith({{"API_URL", c.url}, {"AGENT_TOKEN", c.token}, {"DEBUG", "true"}}), p,
               {"{}", {}});
    ASSERT_EQ(one.lines().size(), 2u) << c.url;  // the report, then the failure
    EXPECT_TRUE(one.lines()[1].starts_with(c.want_prefix)) << one.lines()[1];
    for (const std::string& raw : one.raw()) {
      EXPECT_EQ(raw.find("s3cr3t"), std::string::npos) << raw;
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(CycleTest, ServerThatNeverAnswersFailsAfterTenSeconds) {
  HttpServer server([](const ReceivedRequest&) { return std::nullopt; });
  sendReport(ConfigWith({{"API_URL", server.Url("/api/metrics")}}), Platform(), {"{}", {}});
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string& line = log.lines()[0];
  EXPECT_TRUE(
      line.starts_with("Issue sending request: Post \"" + server.Url("/api/metrics") + "\": "))
      << line;
  EXPECT_NE(line.find("timed out after 10"), std::string::npos) << line;
  EXPECT_EQ(server.requests().size(), 1u);
}

// What the cycle hands back for the status line: the answer as the server
// gave it, or the very reason its log line carries (password masked).
TEST_F(CycleTest, OutcomeIsTheAnswerOrTheLoggedReason) {
  HttpServer ok(Ok);
  HttpServer refused([](const ReceivedRequest&) { return HttpServer::Reply("401 Unauthorized"); });
  struct Case {
    std::string url;
    bool delivered;
    std::string text;  // "" : the reason of the log line, checked below
  } cases[] = {
      {ok.Url("/m"), true, "200 OK"},
      {refused.Url("/m"), true, "401 Unauthorized"},
      {"http://agent:pa55word@127.0.0.1:1/m", false, ""},
      {"http://report host/m", false, ""},
  };
  for (const Case& c : cases) {
    CaptureLogger one;
    platform::Platform p{
        &one, nullptr, nullptr, &platform::RealHttpClient(), nullptr, &platform::RealWatchedWork()};
    UploadOutcome got = sendReport(ConfigWith({{"API_URL", c.url}}), p, {"{}", {}});
    EXPECT_EQ(got.delivered, c.delivered) << c.url;
    if (c.delivered) {
      EXPECT_EQ(got.text, c.text);
      EXPECT_TRUE(one.lines().empty());
      continue;
    }
    ASSERT_EQ(one.lines().size(), 1u) << c.url;
    EXPECT_EQ("Issue sending request: " + got.text, one.lines()[0]);
    EXPECT_EQ(got.text.find("pa55word"), std::string::npos) << got.text;
  }

  Collectors c = Skipped(calls);
  c.GetCpuUsage = Fake(calls, "cpu", CpuUsage{std::numeric_limits<double>::infinity()});
  UploadOutcome got = startCycle(ConfigWith({{"API_URL", ok.Url("/m")}}), Platform(), c);
  EXPECT_FALSE(got.delivered);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(got.text, log.lines()[0]);
}

}  // namespace
}  // namespace quorvane
