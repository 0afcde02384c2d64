// What a user sees of requests: with QRX_CLIENT_LOG=3 the "[client]" lines, with
// QRX_CURLVERBOSE libcurl's own lines, and in neither any credential, password body or
// URL userinfo. Both levels are read once per process, so each run is a child process
// of this test program running RemoteChild.RequestsWithCredentials.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/session.h"
#include "remote_fixture.h"
#include "runtime/malloc.h"

namespace {

using remotetest::EnvVar;

// Every credential of the child carries this mark; none may be printed.
constexpr const char* kMark = "S3cr3t";

TEST(RemoteChild, RequestsWithCredentials) {
  if (!std::getenv("QRX_REMOTE_CHILD")) GTEST_SKIP() << "runs in a child process of RemoteClientLog";
  remotetest::NoProxy no_proxy;
  remotetest::Loopback server(true);
  ASSERT_GT(server.port(), 0);
  EnvVar ca("QRX_CAFILE", server.cafile().c_str());
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ClientSession* s = nullptr;
  ASSERT_EQ(session_create(env, &s), 0);
  std::snprintf(s->server_url, sizeof s->server_url, "https://user:up-%s-000@127.0.0.1:%d", kMark, server.port());
  std::snprintf(s->job, sizeof s->job, "j1");
  std::snprintf(s->access_id, sizeof s->access_id, "ak-1");
  std::snprintf(s->secret, sizeof s->secret, "sk-%s-456", kMark);
  std::snprintf(s->session_id, sizeof s->session_id, "sid-%s-789", kMark);
  server.script("PUT", "/api/v1/jobs/j1/worker", "sync=true",
                R"([{"status": 200, "replies": [{"routine": 13}], "headers": {"X-Quorix-Jwt": "jwt-S3cr3t-222"}}])");
  server.script("POST", "/api/v1/auth/login", "", R"([{"status": 200, "text": "{}"}])");
  long status = 0;
  int types[1] = {kRpcInt};
  const std::int64_t counts[1] = {1};
  const int v = 1;
  const void* data[1] = {&v};
  EXPECT_EQ(csrest_send_call(s, 13, nullptr, 1, types, counts, data, nullptr, &status), 0) << s->msg;

  EnvBuffer<char> text;
  ASSERT_TRUE(text.alloc_zeroed(env, kCaptureMax + 1));
  TextCapture reply{env, text.data(), 0};
  CsEndpoint to = csrest_endpoint(s);
  to.access_id = "";
  const std::string jwt = std::string("jwt-") + kMark + "-333", pw = std::string("pw-") + kMark + "-444";
  to.jwt = jwt.c_str();
  char msg[kSessionText];
  const std::string body = std::string("{\"username\": \"u\", \"password\": \"body-") + kMark + "-111\"}";
  EXPECT_EQ(csrest_request(env, &to, "/api/v1/auth/login", body.c_str(), 0, s->http, &reply, nullptr, &status, msg, 0),
            0)
      << msg;
  to.jwt = "";
  to.password = pw.c_str();
  EXPECT_EQ(csrest_request(env, &to, "/api/v1/none", nullptr, 0, s->http, &reply, nullptr, &status, msg, 0),
            QRX_ERROR_CSWORKER);
  // Error texts are output too.
  std::printf("error text: %s\n", msg);
  char net[kSessionText];
  cscurl_network_error(net, 7, s->server_url, "GET", s->server_url, "refused");
  std::printf("error text: %s\n", net);
  session_release(&s);
  text.reset();  // its memory belongs to the environment freed next
  QRXfreeenv(env);
}

TEST(RemoteClientLog, ShowsClientLinesAndNoCredentials) {
  struct Case {
    const char* var;
    const char* shown;
  } cases[] = {
      {"QRX_CLIENT_LOG=3", "[client] verb  : PUT https://127.0.0.1:"},
      {"QRX_CURLVERBOSE=1", "> X-QUORIX-SECRET-KEY: ***"},
  };
  for (const Case& c : cases) {
    const remotetest::ChildRun r = remotetest::run_child("RemoteChild.RequestsWithCredentials", {c.var});
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.status, 0) << c.var << "\n" << all;
    EXPECT_NE(all.find(c.shown), std::string::npos) << c.var << "\n" << all;
    EXPECT_EQ(all.find(kMark), std::string::npos) << c.var << "\n" << all;
  }
}

}  // namespace
