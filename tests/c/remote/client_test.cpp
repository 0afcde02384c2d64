// Environments started against the loopback server: the job request and its body and
// headers, routine 66, the parameter upload closed by routine 65, the log lines of a
// start, failures of each step, the queue wait, the manager login, the cloud launcher,
// distributed workers, the keep-alive thread, and secrets kept out of every output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorix_c.h"
#include "remote_fixture.h"
#include "runtime/env.h"
#include "session_client.h"
#include "solve/paramremote.h"

namespace {

using remotetest::ClientTest;
using remotetest::count;
using remotetest::EnvVar;
using remotetest::has;
using remotetest::Loopback;

constexpr const char* kJobs = "/api/v1/cluster/jobs";

class ClientStart : public ClientTest {};

class PlainClientStart : public ClientTest {
 protected:
  PlainClientStart() : ClientTest(false) {}
};

TEST_F(ClientStart, JobRequestThenConnectThenOneBatchEndingIn65AndStatisticsAtTheEnd) {
  script_session(*server_, url());
  set("ComputeServer", url());
  set("ServerPassword", std::string("pw"));
  set("CSAppName", std::string("app"));
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  const auto req = seen();
  ASSERT_EQ(req.size(), 3u) << server_->log();
  // The job request: body members and the standard and credential headers.
  EXPECT_TRUE(has(req[0], R"("method":"POST","path":"/api/v1/cluster/jobs")"));
  EXPECT_TRUE(has(req[0], R"({\"capacity\": 0, \"priority\": 0, \"hostname\": \")"));
  EXPECT_TRUE(has(req[0], R"(\"username\": \")"));
  EXPECT_TRUE(has(req[0], R"(\"pid\": )" + std::to_string(getpid())));
  EXPECT_TRUE(has(req[0], R"(\"appName\": \"app\"})"));
  EXPECT_FALSE(has(req[0], "keepAliveTimeout"));
  EXPECT_FALSE(has(req[0], "idleTimeout"));
  EXPECT_TRUE(has(req[0], R"("json_ok":true)"));
  EXPECT_TRUE(has(req[0], R"("x-quorix-cspassword":"pw")"));
  EXPECT_TRUE(has(req[0], R"("x-quorix-client-version":"9.5.1")"));
  EXPECT_TRUE(has(req[0], std::string(R"("user-agent":"Quorix/9.5.1 ()") + QRXplatform() + ")\""));
  // Routine 66 with the address, carrying the session id of the job answer.
  EXPECT_TRUE(has(req[1], R"("method":"PUT","path":"/api/v1/jobs/j1/worker","query":"sync=true&cmd=66")"));
  EXPECT_TRUE(has(req[1], R"("x-quorix-cssessionid":"s1")"));
  EXPECT_TRUE(has(req[1], R"("text":")" + url() + "\""));
  // One synchronous batch whose label ends in 65.
  EXPECT_TRUE(has(req[2], R"("query":"sync=true&cmd=67-)"));
  EXPECT_TRUE(has(req[2], R"(65","headers")"));
  EXPECT_TRUE(log_.has("Compute Server job ID: j1"));
  EXPECT_TRUE(log_.has("Capacity available on '" + url() + "' - connecting..."));
  EXPECT_TRUE(log_.has("Established HTTPS encrypted connection"));
  char job[512];
  ASSERT_EQ(QRXgetstrparam(env_, "JobID", job), 0);
  EXPECT_STREQ(job, "j1");
  double sent = 0, recv = 0;
  QRXgetcommstats(env_, nullptr, nullptr, &recv, nullptr, nullptr, &sent);
  EXPECT_EQ(sent + recv, 3);
  // A later parameter change goes out as routine 16 (batched, with the automatic mode
  // back in place it leaves at once).
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 2), 0) << error();
  const auto later = seen();
  ASSERT_EQ(later.size(), 4u);
  EXPECT_TRUE(has(later[3], R"("query":"sync=true&cmd=16")"));
  EXPECT_TRUE(has(later[3], R"("text":"Threads")"));
  QRXfreeenv(env_);
  env_ = nullptr;
  const auto end = seen();
  ASSERT_EQ(end.size(), 6u);
  EXPECT_TRUE(has(end[4], R"("query":"sync=true&cmd=2")"));
  EXPECT_TRUE(has(end[5], R"("query":"cmd=30")"));
  EXPECT_TRUE(log_.has("Compute Server communication statistics:"));
  EXPECT_EQ(log_.count_prefix("  Sent: "), 1);
  EXPECT_EQ(log_.count_prefix("  Received: "), 1);
}

TEST_F(ClientStart, ApplicationNameWithAQuoteAndControlCharacterStillGivesJson) {
  script_session(*server_, url());
  set("ComputeServer", url());
  set("CSAppName", std::string("a\"b\x01"));
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  const auto req = seen();
  ASSERT_FALSE(req.empty());
  EXPECT_TRUE(has(req[0], R"("json_ok":true)"));
  EXPECT_TRUE(has(req[0], R"(\"appName\": \"a\\\"b\\u0001\")"));
}

TEST_F(ClientStart, JobRequestFailuresKeepTheServersCodeAndText) {
  struct Case {
    const char* answer;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"([{"status": 403, "text": "{\"message\": \"bad key\"}"}])", QRX_ERROR_SECURITY, "bad key"},
      {R"([{"status": 500, "text": "oops"}])", QRX_ERROR_CSWORKER,
       "Unrecognized response (status 500, POST " + url() + "/api/v1/cluster/jobs, 'oops')"},
      {R"([{"status": 201, "text": "{\"jobId\": \"../x\", \"queueIndex\": -1, \"address\": \"a\"}"}])",
       QRX_ERROR_NETWORK, "Unrecognized job id from server"},
  };
  for (const auto& c : cases) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXsetstrparam(env, "ComputeServer", url().c_str()), 0);
    server_->script("POST", kJobs, "", c.answer);
    EXPECT_EQ(QRXstartenv(env), c.code) << c.message;
    EXPECT_EQ(QRXgeterrormsg(env), c.message);
    QRXfreeenv(env);
  }
}

TEST_F(ClientStart, TransportFailuresAndCertificateChecks) {
  set("ComputeServer", std::string("http://127.0.0.1:1"));
  EXPECT_EQ(QRXstartenv(env_), QRX_ERROR_NETWORK);
  EXPECT_TRUE(has(error(), "(code 7,")) << error();
  QRXfreeenv(env_);

  // A certificate nobody vouches for.
  EnvVar no_ca("QRX_CAFILE", nullptr);
  ASSERT_EQ(QRXemptyenv(&env_), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
  set("ComputeServer", url());
  EXPECT_EQ(QRXstartenv(env_), QRX_ERROR_NETWORK);
  EXPECT_TRUE(has(error(), "code 60")) << error();
  QRXfreeenv(env_);

  // Unless checks are turned off, which is said twice.
  ASSERT_EQ(QRXemptyenv(&env_), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
  script_session(*server_, url());
  set("ComputeServer", url());
  set("CSTLSInsecure", 1);
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  EXPECT_TRUE(log_.has("Warning: TLS certificate validation is disabled for this connection (insecure mode)"));
  EXPECT_TRUE(log_.has("Established HTTPS encrypted connection - certificate validation disabled (insecure mode)"));
}

TEST_F(PlainClientStart, ARefusingFirstServerIsPassedForTheSecond) {
  Loopback second(false);
  ASSERT_GT(second.port(), 0);
  server_->script("POST", kJobs, "", R"([{"status": 503, "text": "busy"}])");
  script_session(second, second.url(false));
  set("ComputeServer", url() + ", " + second.url(false));
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_TRUE(log_.has("Capacity available on '" + second.url(false) + "' - connecting..."));
  EXPECT_EQ(count(second.log(), R"("method":"PUT")"), 2);
}

TEST_F(ClientStart, ManagerWithOnlyAnAccessIdFailsBeforeAnyRequest) {
  set("CSManager", url());
  set("CSAPIAccessID", std::string("id-1"));
  EXPECT_EQ(QRXstartenv(env_), QRX_ERROR_SECURITY);
  EXPECT_EQ(error(), "API secret key not specified");
  EXPECT_TRUE(seen().empty());
}

TEST_F(ClientStart, QueueWaitIsBoundedByTheQueueTimeoutAndKillsTheJob) {
  for (const double timeout : {0.0, 3.0}) {
    QRXenv* env = nullptr;
    testlog::LogLines log;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetstrparam(env, "ComputeServer", url().c_str()), 0);
    ASSERT_EQ(QRXsetdblparam(env, "CSQueueTimeout", timeout), 0);
    server_->script("POST", kJobs, "", R"([{"status": 201, "text": "{\"jobId\": \"j1\", \"queueIndex\": 3}"}])");
    server_->script("GET", "/api/v1/cluster/jobs/j1/queue", "",
                    R"([{"status": 202, "repeat": 50, "text": "{\"queueIndex\": 2}"}])");
    server_->script("DELETE", "/api/v1/cluster/jobs/j1/processing", "", R"([{"status": 204}])");
    const std::string before = server_->log();
    EXPECT_EQ(QRXstartenv(env), QRX_ERROR_JOB_REJECTED);
    EXPECT_STREQ(QRXgeterrormsg(env), "Request timed out");
    const std::string after = server_->log();
    const int polls = count(after, R"("path":"/api/v1/cluster/jobs/j1/queue")") -
                      count(before, R"("path":"/api/v1/cluster/jobs/j1/queue")");
    const int waits = log.count_prefix("Waiting in queue, elapsed wait time ");
    if (timeout == 0) {
      EXPECT_EQ(polls, 1);
      EXPECT_EQ(waits, 1);
      EXPECT_TRUE(log.has("Waiting in queue, elapsed wait time 0s, index 3..."));
    } else {
      EXPECT_GE(polls, 3);
      EXPECT_LE(polls, 5);
      EXPECT_EQ(waits, polls);
    }
    EXPECT_EQ(count(after, R"("method":"DELETE")") - count(before, R"("method":"DELETE")"), 1);
    QRXfreeenv(env);
  }
}

TEST_F(ClientStart, AQueuedJobStartsOnTheAddressThePollGives) {
  server_->script("POST", kJobs, "", R"([{"status": 201, "text": "{\"jobId\": \"j1\", \"queueIndex\": 1}"}])");
  server_->script("GET", "/api/v1/cluster/jobs/j1/queue", "",
                  R"([{"status": 200, "text": "{\"address\": \")" + url() + R"(\"}"}])");
  server_->script("POST", "/api/v1/jobs/j1/queue", "", R"([{"status": 204}])");
  script_session(*server_, url(), false);
  set("ComputeServer", url());
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  const auto req = seen();
  ASSERT_GE(req.size(), 4u);
  EXPECT_TRUE(has(req[2], R"("method":"POST","path":"/api/v1/jobs/j1/queue")"));
  EXPECT_TRUE(has(req[3], "cmd=66"));
}

TEST_F(ClientStart, AFailingConnectKillsTheJob) {
  server_->script("POST", kJobs, "",
                  R"([{"status": 201, "text": "{\"jobId\": \"j1\", \"queueIndex\": -1, \"address\": \")" + url() +
                      R"(\"}"}])");
  server_->script("PUT", "/api/v1/jobs/j1/worker", "cmd=66", R"([{"status": 500, "text": "down"}])");
  server_->script("DELETE", "/api/v1/cluster/jobs/j1/processing", "", R"([{"status": 204}])");
  set("ComputeServer", url());
  EXPECT_EQ(QRXstartenv(env_), QRX_ERROR_NETWORK);
  EXPECT_EQ(error(), "Unrecognized response from worker");
  const auto req = seen();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_TRUE(has(req[2], R"("method":"DELETE","path":"/api/v1/cluster/jobs/j1/processing")"));
}

TEST_F(ClientStart, ManagerLoginSendsExactlyTheNameAndPasswordAndItsTokenIsUsed) {
  server_->script("POST", "/api/v1/auth/login", "", R"([{"status": 200, "headers": {"X-Quorix-Jwt": "tok-1"}}])");
  script_session(*server_, url());
  set("CSManager", url());
  set("Username", std::string("u"));
  set("ServerPassword", std::string("p"));
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  const auto req = seen();
  ASSERT_GE(req.size(), 3u);
  EXPECT_TRUE(has(req[0], R"("path":"/api/v1/auth/login")"));
  EXPECT_TRUE(has(req[0], R"("body":"{\"username\": \"u\", \"password\": \"p\"}")"));
  EXPECT_FALSE(has(req[0], "x-quorix-cspassword"));
  for (std::size_t k = 1; k < req.size(); ++k) {
    EXPECT_TRUE(has(req[k], R"("x-quorix-jwt":"tok-1")")) << req[k];
    EXPECT_FALSE(has(req[k], "x-quorix-cspassword")) << req[k];
  }
  EXPECT_TRUE(has(req[2], R"("x-quorix-server":")" + url() + "\""));
}

TEST_F(ClientStart, BatchModeStopsAfterAuthentication) {
  set("CSManager", url());
  set("CSAuthToken", std::string("jwt-x"));
  set("CSBatchMode", 1);
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  EXPECT_TRUE(seen().empty());
}

TEST_F(ClientStart, UserinfoInAnyServiceAddressIsRefused) {
  for (const char* name : {"ComputeServer", "CSRouter", "CSManager", "WorkerPool", "CloudHost"}) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXsetstrparam(env, name, "https://user:hidden-pw@127.0.0.1:1"), 0);
    if (std::string(name) == "CloudHost" || std::string(name) == "CSRouter" || std::string(name) == "WorkerPool") {
      ASSERT_EQ(QRXsetstrparam(env, "ComputeServer", url().c_str()), 0);
    }
    EXPECT_EQ(QRXstartenv(env), QRX_ERROR_INVALID_ARGUMENT) << name;
    EXPECT_FALSE(has(QRXgeterrormsg(env), "hidden-pw"));
    QRXfreeenv(env);
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(PlainClientStart, CloudLaunchPointsTheEnvironmentAtTheServerItLists) {
  Loopback b(false);
  ASSERT_GT(b.port(), 0);
  server_->script("POST", "/api/v2/pools/default/machines", "",
                  R"([{"status": 200, "text": "{\"computeServers\": [{\"machineId\": \"m1\", \"DNSName\": \")" +
                      b.url(false) +
                      R"(\", \"distributedWorkers\": [{\"machineId\": \"w1\", \"DNSName\": \"w\"}]}], \"router\": \"\"}"}])");
  script_session(b, b.url(false));
  set("CloudAccessID", std::string("acc-1"));
  set("CloudSecretKey", std::string("cloud-secret-9"));
  set("CloudHost", url());
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  const auto launch = seen();
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_TRUE(has(launch[0], R"("method":"POST","path":"/api/v2/pools/default/machines")"));
  EXPECT_TRUE(has(launch[0], R"("x-quorix-access-id":"acc-1")"));
  EXPECT_TRUE(has(launch[0], R"("x-quorix-secret-key":"cloud-secret-9")"));
  const auto jobs = remotetest::requests(b.log());
  ASSERT_FALSE(jobs.empty());
  EXPECT_TRUE(has(jobs[0], R"(\"idleTimeout\": 1800)"));
  char cs[512];
  ASSERT_EQ(QRXgetstrparam(env_, "ComputeServer", cs), 0);
  EXPECT_EQ(cs, b.url(false));
  int jobs_param = 0;
  ASSERT_EQ(QRXgetintparam(env_, "DistributedMIPJobs", &jobs_param), 0);
  EXPECT_EQ(jobs_param, 2);
  EXPECT_FALSE(has(all_output(), "cloud-secret-9"));
}

TEST_F(PlainClientStart, CloudLaunchNeedsASecretAndAHost) {
  const struct {
    const char* secret;
    const char* host;
    const char* message;
  } cases[] = {{"", "x", "No secretKey provided"}, {"s", nullptr, "No cloud host specified"}};
  EnvVar no_host("QRX_CLOUD_HOST", nullptr);
  for (const auto& c : cases) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXsetstrparam(env, "CloudAccessID", "acc"), 0);
    ASSERT_EQ(QRXsetstrparam(env, "CloudSecretKey", c.secret), 0);
    if (c.host) {
      ASSERT_EQ(QRXsetstrparam(env, "CloudHost", url().c_str()), 0);
    }
    EXPECT_EQ(QRXstartenv(env), QRX_ERROR_CLOUD);
    EXPECT_STREQ(QRXgeterrormsg(env), c.message);
    QRXfreeenv(env);
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(ClientStart, DistributedWorkerStartsForItsParent) {
  script_session(*server_, url());
  set("WorkerPool", url());
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  SolverEnv* worker = nullptr;
  EnvVar no_jobid("QRX_JOBID", nullptr);
  ASSERT_EQ(param_create_distributed_env(env_, &worker), 0) << QRXgeterrormsg(worker);
  EXPECT_TRUE(log_.has("Started distributed worker on " + url()));
  const auto req = seen();
  ASSERT_FALSE(req.empty());
  EXPECT_TRUE(has(req[0], R"(\"parentID\": \")"));
  EXPECT_TRUE(has(req[0], R"(\"priority\": -1)"));
  QRXfreeenv(worker);
}

TEST_F(ClientStart, SecretsNeverReachLogsOrErrors) {
  server_->script("POST", "/api/v1/auth/login", "",
                  R"([{"status": 403, "text": "{\"message\": \"login refused\"}"}])");
  set("CSManager", url());
  set("ServerPassword", std::string("very-secret-pw"));
  set("CSClientLog", 3);
  EXPECT_EQ(QRXstartenv(env_), QRX_ERROR_SECURITY);
  EXPECT_EQ(error(), "login refused");
  EXPECT_FALSE(has(all_output(), "very-secret-pw"));
  QRXfreeenv(env_);

  ASSERT_EQ(QRXemptyenv(&env_), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
  script_session(*server_, url());
  set("CSManager", url());
  set("CSAPIAccessID", std::string("access-id-77"));
  set("CSAPISecret", std::string("api-secret-88"));
  set("CSClientLog", 3);
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  EXPECT_FALSE(has(all_output(), "api-secret-88"));
  EXPECT_FALSE(has(all_output(), "access-id-77"));
}

TEST_F(ClientStart, KeepAliveIsSentAfterTenSecondsSlow) {
  script_session(*server_, url());
  server_->script("POST", "/api/v1/jobs/j1/keepalive", "", R"([{"status": 204, "repeat": 5}])");
  set("ComputeServer", url());
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  sleep(9);
  EXPECT_EQ(count(server_->log(), "/keepalive"), 0);
  sleep(3);
  const auto req = seen();
  int keepalives = 0;
  for (const auto& r : req)
    if (has(r, R"("method":"POST","path":"/api/v1/jobs/j1/keepalive")")) {
      ++keepalives;
      EXPECT_TRUE(has(r, R"("x-quorix-cssessionid":"s1")"));
    }
  EXPECT_EQ(keepalives, 1);
}

TEST_F(ClientStart, KeepAliveComesTwicePerShortServerTimeout) {
  // A server that ends a silent job after the time-out it was asked for must hear a
  // live client in time: with ServerTimeout 2, a keep-alive every second.
  script_session(*server_, url());
  server_->script("POST", "/api/v1/jobs/j1/keepalive", "", R"([{"status": 204, "repeat": 10}])");
  set("ComputeServer", url());
  set("ServerTimeout", 2);
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  EXPECT_TRUE(has(seen()[0], R"(\"keepAliveTimeout\": 2)"));
  usleep(3500000);
  const int keepalives = count(server_->log(), "/keepalive");
  EXPECT_GE(keepalives, 2);
  EXPECT_LE(keepalives, 4);
}

// Run in a child process (the ping prints on standard output).
TEST(PingChild, PingOfTheServerInTheEnvironment) {
  const char* server = std::getenv("QRX_TEST_PING_SERVER");
  if (!std::getenv("QRX_REMOTE_CHILD") || !server) GTEST_SKIP() << "run by PingServer";
  std::exit(QRXpingserver(server, "pw"));
}

TEST(PingServer, ThousandPingsAndTheMeanTime) {
  remotetest::NoProxy no_proxy;
  Loopback server(false);
  ASSERT_GT(server.port(), 0);
  script_session(server, server.url(false));
  server.script("GET", "/api/v1/ping", "", R"([{"status": 200, "repeat": 1000, "text": "{}"}])");
  const auto run = remotetest::run_child("PingChild.*", {"QRX_TEST_PING_SERVER=" + server.url(false)});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "\nCompute Server responded in ")) << run.out;
  const auto req = remotetest::requests(server.log());
  int pings = 0;
  for (const auto& r : req) pings += has(r, R"("method":"GET","path":"/api/v1/ping")");
  EXPECT_EQ(pings, 1000);
  EXPECT_FALSE(has(run.out, "Unable to communicate"));
}

}  // namespace
