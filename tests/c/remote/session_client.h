#pragma once
// Client environments started against the loopback server: the routes a session
// start needs, the requests the server saw, split one per request, and the lines the
// environment logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"
#include "remote_fixture.h"

namespace remotetest {

// The requests of a loopback log, one JSON object text each, in arrival order.
inline std::vector<std::string> requests(const std::string& log) {
  std::vector<std::string> out;
  const std::string mark = "{\"method\":";
  for (auto at = log.find(mark); at != std::string::npos;) {
    const auto next = log.find(mark, at + 1);
    out.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return out;
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The server answers a job request with j1 (session s1) on itself, routine 66 with
// environment 7, routine 65 (alone or batched) with 0, and the end of the session.
inline void script_session(Loopback& server, const std::string& address, bool job = true) {
  if (job)
    server.script("POST", "/api/v1/cluster/jobs", "",
                  R"([{"status": 201, "headers": {"X-Quorix-Cssessionid": "s1"},
                       "text": "{\"jobId\": \"j1\", \"queueIndex\": -1, \"address\": \")" + address + R"(\"}"}])");
  server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=66",
                R"([{"status": 200, "replies": [{"routine": 66, "args": [{"type": 1, "values": [0]}, {"type": 1, "values": [7]}]}]}])");
  server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=67",
                R"([{"status": 200, "repeat": 20, "replies": [{"routine": 67, "args": [{"type": 1, "values": [0]}]}]}])");
  server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=65",
                R"([{"status": 200, "repeat": 20, "replies": [{"routine": 65, "args": [{"type": 1, "values": [0]}]}]}])");
  server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=16",
                R"([{"status": 200, "repeat": 20, "replies": [{"routine": 16, "args": [{"type": 1, "values": [0]}]}]}])");
  server.script("PUT", "/api/v1/jobs/j1/worker", "sync=true&cmd=2",
                R"([{"status": 200, "repeat": 5, "replies": [{"routine": 2, "args": []}]}])");
  server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=30", R"([{"status": 200, "repeat": 5, "text": ""}])");
}

// An environment with captured log lines, started against a loopback server by the
// test after it set its parameters.
class ClientTest : public ::testing::Test {
 protected:
  explicit ClientTest(bool tls = true) : tls_(tls) {}
  void SetUp() override {
    server_ = std::make_unique<Loopback>(tls_);
    ASSERT_GT(server_->port(), 0) << "loopback server did not start";
    ca_ = std::make_unique<EnvVar>("QRX_CAFILE", tls_ ? server_->cafile().c_str() : nullptr);
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, testlog::LogLines::callback, &log_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
  }
  void TearDown() override {
    if (env_) QRXfreeenv(env_);
    server_.reset();
    ca_.reset();
  }
  std::string url() const { return server_->url(tls_); }
  void set(const char* name, const std::string& value) { ASSERT_EQ(QRXsetstrparam(env_, name, value.c_str()), 0) << name; }
  void set(const char* name, int value) { ASSERT_EQ(QRXsetintparam(env_, name, value), 0) << name; }
  void set(const char* name, double value) { ASSERT_EQ(QRXsetdblparam(env_, name, value), 0) << name; }
  std::string error() const { return QRXgeterrormsg(env_); }
  std::vector<std::string> seen() { return requests(server_->log()); }
  // Every text the test's environment wrote: log lines and its last error.
  std::string all_output() const {
    std::string s;
    for (const auto& l : log_.lines) s += l + "\n";
    return s + QRXgeterrormsg(env_);
  }

  bool tls_;
  NoProxy no_proxy_;
  EnvVar insecure_{"QRX_TLS_INSECURE", nullptr};
  std::unique_ptr<Loopback> server_;
  std::unique_ptr<EnvVar> ca_;
  QRXenv* env_ = nullptr;
  testlog::LogLines log_;
};

}  // namespace remotetest
