// Routine calls and JSON requests against the loopback test server (tests/c/remote/
// loopback_server.py), over HTTPS with a certificate made for the run and trusted
// through QRX_CAFILE: the body the server decodes, replies in the slots, collects,
// certificate checks, the status table, retries within ServerTimeout, capture limits
// and streamed files. Each test starts its own server and stops it at its end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/rpc.h"
#include "remote/session.h"
#include "remote_fixture.h"
#include "runtime/malloc.h"
#include "scratch_files.h"

namespace {

using remotetest::EnvVar;
using remotetest::Loopback;

// The path of the scripted answers; its j1 must match the job that SetUp gives the session.
constexpr const char* kWorker = "/api/v1/jobs/j1/worker";

// A session pointed at a fresh loopback server.
class HttpTransport : public remotetest::SessionTest {
 protected:
  explicit HttpTransport(bool tls = true) : tls_(tls) {}
  // The server comes first because the certificate path, the port and the URL used below are all
  // taken from it.
  void SetUp() override {
    remotetest::SessionTest::SetUp();
    server_ = std::make_unique<Loopback>(tls_);
    ASSERT_GT(server_->port(), 0) << "loopback server did not start";
    // Without TLS the variable is given no value, as there is no certificate to trust.
    ca_ = std::make_unique<EnvVar>("QRX_CAFILE", tls_ ? server_->cafile().c_str() : nullptr);
    std::snprintf(s_->server_url, sizeof s_->server_url, "%s", server_->url(tls_).c_str());
    std::snprintf(s_->job, sizeof s_->job, "j1");
    std::snprintf(s_->password, sizeof s_->password, "pw-test");
    // Turns on the client log, in which several tests look for "[client] error" lines.
    ASSERT_EQ(QRXsetintparam(env_, "CSClientLog", 1), 0);
  }
  // Server, variable and base fixture are released in the reverse order of SetUp.
  void TearDown() override {
    server_.reset();
    ca_.reset();
    remotetest::SessionTest::TearDown();
  }
  // A synchronous call of routine 13 with an int and 1000 zero bytes.
  int call(long* status) {
    const int v = 5;
    // A run of 1000 zeros shrinks well, so this argument goes out deflated: the server logs it as
    // type 106 that inflates to 1000 bytes.
    const std::vector<unsigned char> zeros(1000, 0);
    int types[2] = {kRpcInt, kRpcBytes};
    const std::int64_t counts[2] = {1, 1000};
    const void* data[2] = {&v, zeros.data()};
    return csrest_send_call(s_, 13, "getattr", 2, types, counts, data, nullptr, status);
  }
  int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping matches would be counted
    // too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool tls_;
  std::unique_ptr<Loopback> server_;
  std::unique_ptr<EnvVar> ca_;
};

// Checks both directions of one call: what the session holds after the answer, and what the server
// made of the request body.
TEST_F(HttpTransport, ASynchronousCallIsDecodedByTheServerAndItsReplyLandsInTheSlots) {
  server_->script("PUT", kWorker, "sync=true",
                  R"([{"status": 200, "replies": [{"routine": 13, "args": [{"type": 7, "values": [1, -2]},
                      {"type": 3, "text": "abc"}, {"type": 8, "values": [0.25], "deflate": true}]}]}])");
  long status = 0;
  ASSERT_EQ(call(&status), 0) << s_->msg;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(s_->last_routine, 13);
  ASSERT_EQ(s_->reply_count, 3);
  EXPECT_EQ(static_cast<int*>(s_->reply_data[0])[1], -2);
  EXPECT_STREQ(static_cast<char*>(s_->reply_data[1]), "abc");
  // The server sent this array deflated, yet the slot shows the plain array type and the inflated
  // value, so a caller need not know how it travelled.
  EXPECT_EQ(s_->reply_type[2], kRpcDoubleArray);
  EXPECT_EQ(static_cast<double*>(s_->reply_data[2])[0], 0.25);

  const std::string log = server_->log();
  // The query joins the routine's number and its name with "-"; the name is a label for people
  // reading the log.
  EXPECT_NE(log.find(R"("method":"PUT","path":"/api/v1/jobs/j1/worker","query":"sync=true&cmd=13-getattr")"),
            std::string::npos) << log;
  // The match for the second argument ends after its count, since the deflated length that may
  // follow depends on zlib.
  EXPECT_NE(log.find(R"("call":{"routine":13,"nargs":2,"args":[{"type":1,"count":1,"bytes":4,"values":[5]},)"
                     R"({"type":106,"count":1000,)"),
            std::string::npos) << log;
  // The rest of 0 means that the server found no bytes after the last argument.
  EXPECT_NE(log.find(R"("inflated":1000,"zeros":1000}],"rest":0})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("x-quorix-cspassword":"pw-test")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("x-quorix-client-version":"9.5.1")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("content-type":"application/octet-stream")"), std::string::npos) << log;
  EXPECT_EQ(count(log, "x-quorix-server"), 0);  // no manager or router in between
}

TEST_F(HttpTransport, AnAsynchronousCallIsCollectedAfterFour204s) {
  // An asynchronous call has no sync=true, and since its name is null there is no label after the
  // number.
  server_->script("PUT", kWorker, "cmd=9", R"([{"status": 200, "text": "{\"queued\": true}"}])");
  EnvBuffer<char> text;
  // One byte more than the largest capture, for the closing zero. The TextCapture below only
  // points into this buffer, so the buffer must outlive it.
  ASSERT_TRUE(text.alloc_zeroed(env_, kCaptureMax + 1));
  TextCapture reply{env_, text.data(), 0};
  long status = 0;
  int types[1] = {kRpcInt};
  const std::int64_t counts[1] = {1};
  const int model = 3;
  const void* data[1] = {&model};
  // The answer to an asynchronous call is text and goes to the capture; the replies are fetched
  // later by csrest_collect.
  ASSERT_EQ(csrest_send_async(s_, 9, nullptr, 1, types, counts, data, &reply, &status), 0) << s_->msg;
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(reply.buf, "{\"queued\": true}");

  // Four 204s, then a body holding two replies: the first comes with the request,
  // the second from the body without one (status 202).
  server_->script("GET", kWorker, "all=true",
                  R"([{"status": 204, "repeat": 4}, {"status": 200, "replies": [{"routine": 1001, "args":
                      [{"type": 3, "text": "log line"}]}, {"routine": 9, "args": [{"type": 1, "values": [0]}]}]}])");
  ASSERT_EQ(csrest_collect(s_, &status, kCollectDefault), 0) << s_->msg;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(s_->last_routine, 1001);
  EXPECT_STREQ(static_cast<char*>(s_->reply_data[0]), "log line");
  // No request goes out here: the body of the last answer still holds the second reply, which the
  // status 202 makes known.
  ASSERT_EQ(csrest_collect(s_, &status, kCollectDefault), 0) << s_->msg;
  EXPECT_EQ(status, 202);
  EXPECT_EQ(s_->last_routine, 9);
  EXPECT_EQ(*static_cast<int*>(s_->reply_data[0]), 0);
  // Four answers of 204 and one of 200 make 5 requests, so the second collect added none.
  EXPECT_EQ(count(server_->log(), R"("method":"GET")"), 5);

  // With the multiplier 0.4 the default mode makes floor(5 * 0.4) = 2 requests and
  // ends with 204 and no reply; the non-blocking mode answers the first 204 at once.
  ASSERT_EQ(QRXsetdblparam(env_, "QUOR_PAR_CSGETRETRYMULT", 0.4), 0);
  server_->script("GET", kWorker, "all=true", R"([{"status": 204, "repeat": 3}])");
  ASSERT_EQ(csrest_collect(s_, &status, kCollectDefault), 0) << s_->msg;
  EXPECT_EQ(status, 204);
  // 5 requests from before and the 2 of this collect make 7. One of the three scripted 204s is
  // left for the next call.
  EXPECT_EQ(count(server_->log(), R"("method":"GET")"), 7);
  // The non-blocking mode turns the 204 into status 200 with the routine kRpcNoReply and no slots
  // filled, so a caller must look at the routine before reading a slot.
  ASSERT_EQ(csrest_collect(s_, &status, kCollectNoBlock), 0) << s_->msg;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(s_->last_routine, kRpcNoReply);
  EXPECT_EQ(s_->reply_count, 0);
}

// The number sent is that of the last answer that arrived complete. If a dropped answer were
// acknowledged, the server could take its replies as delivered and they would be lost.
TEST_F(HttpTransport, ACollectAcknowledgesTheLastAnswerReceivedWhole) {
  // The first answer is numbered 7; the next collect is dropped once and sent again, each
  // time acknowledging 7 only; the answer after it (8) is acknowledged by the third.
  server_->script("GET", kWorker, "all=true",
                  R"([{"status": 200, "headers": {"X-Quorix-Reply-Seq": "7"}, "replies": [{"routine": 1006}]},
                      {"status": 200, "drop": true},
                      {"status": 200, "headers": {"X-Quorix-Reply-Seq": "8"}, "replies": [{"routine": 1006}]},
                      {"status": 204}])");
  long status = 0;
  // Three collects make four requests. The second one hides the dropped answer by asking again and
  // still returns 0; the third ends with the 204.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(csrest_collect(s_, &status, 0), 0) << s_->msg;
  // The last answer, a 204, carries no number and leaves the 8 in place.
  EXPECT_EQ(s_->reply_seq, 8);
  const std::string log = server_->log();
  std::vector<std::string> acks;
  for (auto at = log.find("\"x-quorix-reply-ack\":\""); at != std::string::npos;
       at = log.find("\"x-quorix-reply-ack\":\"", at + 1)) {
    // 22 is the length of the searched text, from the quote before the header name to the quote
    // that opens the value.
    const auto from = at + 22;
    acks.push_back(log.substr(from, log.find('"', from) - from));
  }
  // In order: 0 before any answer came, 7 for the dropped request, 7 again for its repeat, and 8
  // from the third collect.
  EXPECT_EQ(acks, (std::vector<std::string>{"0", "7", "7", "8"})) << log;
}

TEST_F(HttpTransport, WorkerUrlsAreLabelledCutOrRefusedAndTransfersCounted) {
  // The environment's session counts what goes out and comes back.
  env_->Remote = s_;
  // A job id that brings the URL to 500 characters: "-" and a 20-letter label pass
  // 510, so the URL is cut there and ends in "...".
  const std::string base = server_->url(true) + "/api/v1/jobs/";
  const std::string tail = "/worker?sync=true&cmd=13";
  // Fills up to 500: the node and path before the job, the job itself, and the tail with the query
  // must add up to that number.
  const std::string job(500 - base.size() - tail.size(), 'j');
  std::snprintf(s_->job, sizeof s_->job, "%s", job.c_str());
  server_->script("PUT", "/api/v1/jobs/" + job + "/worker", "sync=true", R"([{"status": 200, "replies": [{"routine": 13}]}])");
  long status = 0;
  int types[1] = {kRpcInt};
  const std::int64_t counts[1] = {1};
  const int v = 1;
  const void* data[1] = {&v};
  ASSERT_EQ(csrest_send_call(s_, 13, "abcdefghijklmnopqrst", 1, types, counts, data, nullptr, &status), 0) << s_->msg;
  // Of the 510 characters, 500 are used, one goes to "-" and three to the dots, which leaves 510 -
  // 500 - 1 - 3 = 6 letters: the query ends in 13-abcdef...
  const std::string query = "sync=true&cmd=13-" + std::string("abcdefghijklmnopqrst").substr(0, 510 - 500 - 1 - 3) + "...";
  EXPECT_NE(server_->log().find("\"query\":\"" + query + "\""), std::string::npos) << query;
  double msgs[6] = {};
  QRXgetcommstats(env_, &msgs[0], &msgs[1], &msgs[2], &msgs[3], &msgs[4], &msgs[5]);
  EXPECT_EQ(msgs[5], 1);  // the call sent more than came back
  EXPECT_EQ(msgs[2], 0);
  EXPECT_GT(msgs[4], 20);
  server_->script("GET", kWorker, "all=true", R"([{"status": 200, "text": "0123456789012345678901234567890123456789"}])");
  std::snprintf(s_->job, sizeof s_->job, "j1");
  // The transfer itself succeeds, so it is counted below although its body is refused as a reply.
  EXPECT_EQ(csrest_collect(s_, &status, 0), QRX_ERROR_NETWORK);  // 40 bytes that are no reply
  QRXgetcommstats(env_, &msgs[0], &msgs[1], &msgs[2], &msgs[3], &msgs[4], &msgs[5]);
  // The GET brings back 40 bytes and sends no body, so it is counted here, and the count of the
  // earlier call at index 5 stays at 1.
  EXPECT_EQ(msgs[2], 1);
  EXPECT_EQ(msgs[5], 1);
  // The session was lent to the environment for the counts only and is taken back here, before the
  // fixture tears both down.
  env_->Remote = nullptr;

  // Past 511 characters the URL is refused before anything is sent.
  std::snprintf(s_->job, sizeof s_->job, "%s", std::string(500, 'j').c_str());
  // The job id alone has 500 characters, so with the node and the path around it the URL passes
  // the limit even without a label.
  EXPECT_EQ(csrest_send_call(s_, 13, nullptr, 1, types, counts, data, nullptr, &status), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(std::string(s_->msg).find("URL too long ("), std::string::npos) << s_->msg;
}

// The same call is made twice against a certificate that is not known as trusted: first with
// verification, where it must fail, then with tls_insecure set.
TEST_F(HttpTransport, PeersAreVerifiedUnlessInsecureModeIsAsked) {
  // One answer is enough: the first call fails while the connection is set up, so its request does
  // not reach the server.
  server_->script("PUT", kWorker, "sync=true", R"([{"status": 200, "replies": [{"routine": 13}]}])");
  {
    // Takes away the certificate file that SetUp had named, within this block.
    EnvVar no_ca("QRX_CAFILE", nullptr);
    long status = 0;
    EXPECT_EQ(call(&status), QRX_ERROR_NETWORK);
    // 60 is libcurl's code for a peer certificate that could not be verified.
    EXPECT_NE(std::string(s_->msg).find("(code 60,"), std::string::npos) << s_->msg;
    EXPECT_NE(std::string(s_->msg).find("command PUT https://127.0.0.1:"), std::string::npos) << s_->msg;
    // Explicitly insecure, the same call goes through, with a warning on the client log.
    s_->tls_insecure = 1;
    ASSERT_EQ(call(&status), 0) << s_->msg;
    EXPECT_EQ(s_->last_routine, 13);
    EXPECT_TRUE(log_.has("[client] error : TLS certificate validation is disabled (insecure mode)"));
  }
  // Letter case does not matter for "YES". Among the values below that leave verification on is
  // "on", which might be expected to count as a yes.
  for (const char* value : {"1", "true", "yes", "YES"}) {
    EnvVar v("QRX_TLS_INSECURE", value);
    EXPECT_EQ(cscurl_insecure_from_env(), 1) << value;
  }
  for (const char* value : {"", "0", "no", "on"}) {
    EnvVar v("QRX_TLS_INSECURE", value);
    EXPECT_EQ(cscurl_insecure_from_env(), 0) << value;
  }
}

// Three groups: 502, 503 and 504 are network errors, 401 and 403 security errors, and the other
// statuses tried here worker errors. The text comes from the body's message where there is one; a
// body that is not JSON is quoted.
TEST_F(HttpTransport, UnacceptedStatusesMapToCodesAndMessages) {
  struct Row {
    int status;
    const char* body;
    int code;
    const char* message;  // "%s" stands for the URL
  } rows[] = {
      {502, "", QRX_ERROR_NETWORK, "Unexpected response (status 502, command GET %s)"},
      {503, "", QRX_ERROR_NETWORK, "Unexpected response (status 503, command GET %s)"},
      {504, "", QRX_ERROR_NETWORK, "Unexpected response (status 504, command GET %s)"},
      {401, R"({"message": "Bad credentials"})", QRX_ERROR_SECURITY, "Bad credentials"},
      {403, R"({"messages": "no", "message": "Access denied"})", QRX_ERROR_SECURITY, "Access denied"},
      {500, "oops", QRX_ERROR_CSWORKER, "Unrecognized response (status 500, GET %s, 'oops')"},
      {404, R"({"code": 4})", QRX_ERROR_CSWORKER, "Unexpected response (status 404, command GET %s)"},
  };
  EnvBuffer<char> text;
  ASSERT_TRUE(text.alloc_zeroed(env_, kCaptureMax + 1));
  // All rows share this capture and nothing here resets it, so each request must start it afresh;
  // otherwise the "oops" of one row would spoil the JSON of the next.
  TextCapture reply{env_, text.data(), 0};
  const CsEndpoint to = csrest_endpoint(s_);
  for (const Row& r : rows) {
    const std::string path = "/api/v1/status" + std::to_string(r.status);
    std::string body;
    // The body is placed inside a JSON string of the script, so its quotes need a backslash:
    // {"code": 4} becomes {\"code\": 4}.
    for (const char* c = r.body; *c; ++c) body += *c == '"' ? std::string("\\\"") : std::string(1, *c);
    server_->script("GET", path, "", "[{\"status\": " + std::to_string(r.status) + ", \"text\": \"" + body + "\"}]");
    long status = 0;
    char msg[kSessionText];
    // With a null body and 0 after it the request is a GET, as the expected messages show.
    EXPECT_EQ(csrest_request(env_, &to, path.c_str(), nullptr, 0, s_->http, &reply, nullptr, &status, msg, 0), r.code)
        << r.status;
    EXPECT_EQ(status, r.status);
    char expect[kSessionText];
    // The rows without %s simply ignore the URL, since printf functions skip arguments beyond
    // their format.
    std::snprintf(expect, sizeof expect, r.message, (server_->url(true) + path).c_str());
    EXPECT_STREQ(msg, expect) << r.status;
  }
  // Status 0 (nothing came) is a network error; bodies of 2xx are never read for errors.
  char msg[kSessionText];
  EXPECT_EQ(cscurl_http_error(env_, "", 0, "PUT", "http://h/x", msg), QRX_ERROR_NETWORK);
  EXPECT_STREQ(msg, "Unexpected response (status 0, command PUT http://h/x)");

  // A synchronous call refused with 403 reads the message from the answer's body.
  server_->script("PUT", kWorker, "sync=true", R"([{"status": 403, "text": "{\"message\": \"Job ended\"}"}])");
  long status = 0;
  EXPECT_EQ(call(&status), QRX_ERROR_SECURITY);
  EXPECT_STREQ(s_->msg, "Job ended");
}

// The limit itself still passes; one byte more ends the transfer and leaves a line in the client
// log.
TEST_F(HttpTransport, CapturesStopPast100000Bytes) {
  EnvBuffer<char> text;
  ASSERT_TRUE(text.alloc_zeroed(env_, kCaptureMax + 1));
  TextCapture reply{env_, text.data(), 0};
  const CsEndpoint to = csrest_endpoint(s_);
  // The smaller size must come first: its check that the log has no "Message too long" would fail
  // after the larger one had written it.
  for (int size : {100000, 100001}) {
    const std::string path = "/api/v1/big" + std::to_string(size);
    server_->script("GET", path, "", "[{\"status\": 200, \"size\": " + std::to_string(size) + "}]");
    long status = 0;
    char msg[kSessionText];
    const int rc = csrest_request(env_, &to, path.c_str(), nullptr, 0, s_->http, &reply, nullptr, &status, msg, 0);
    if (size == 100000) {
      ASSERT_EQ(rc, 0) << msg;
      EXPECT_EQ(reply.held, 100000);
      EXPECT_FALSE(log_.has("[client] error : Message too long"));
    } else {
      EXPECT_EQ(rc, QRX_ERROR_NETWORK);
      // 23 is libcurl's write error, which it reports when the receiving function does not accept
      // all the bytes it was given.
      EXPECT_NE(std::string(msg).find("(code 23,"), std::string::npos) << msg;
      EXPECT_TRUE(log_.has("[client] error : Message too long"));
    }
  }
}

// The arguments choose the method: a body, even an empty one, makes a POST; a null body makes a
// GET, or a DELETE when the argument after it is 1.
TEST_F(HttpTransport, JsonRequestsCarryTheirMethodHeadersAndCredentials) {
  EnvBuffer<char> text, head;
  ASSERT_TRUE(text.alloc_zeroed(env_, kCaptureMax + 1));
  ASSERT_TRUE(head.alloc_zeroed(env_, kCaptureMax + 1));
  // Body and header lines are captured apart, each in its own buffer, so a header value is looked
  // up without the body in the way.
  TextCapture reply{env_, text.data(), 0}, header{env_, head.data(), 0};
  server_->script("POST", "/api/v1/cluster/jobs", "",
                  R"([{"status": 200, "text": "{\"jobId\": \"abc\"}", "headers": {"X-Quorix-Jwt": "tok1"}}])");
  server_->script("DELETE", "/api/v1/jobs/abc", "", R"([{"status": 204}])");
  CsEndpoint to = csrest_endpoint(s_);
  std::string router = server_->url(true) + "/router";
  // With a router set, the request goes to the router's URL with the path added to it, and the
  // x-quorix-server header names the server that is meant.
  to.router_url = router.c_str();
  to.jwt = "jwt-1";
  to.session_id = "sid-1";
  long status = 0;
  char msg[kSessionText];
  ASSERT_EQ(csrest_request(env_, &to, "/api/v1/cluster/jobs", "", 0, s_->http, &reply, &header, &status, msg, 0),
            QRX_ERROR_CSWORKER);  // the router path is not the server's: 404
  // An empty router URL means a direct connection. The answer scripted for this path is still
  // unused, because the routed request went to a different path.
  to.router_url = "";
  ASSERT_EQ(csrest_request(env_, &to, "/api/v1/cluster/jobs", "", 0, s_->http, &reply, &header, &status, msg, 0), 0)
      << msg;
  char value[kSessionText];
  // The token is read from the captured header lines, the way the login answer of a manager
  // carries it.
  cscurl_header_value(header.buf, "X-Quorix-Jwt: ", value);
  EXPECT_STREQ(value, "tok1");
  ASSERT_EQ(csrest_request(env_, &to, "/api/v1/jobs/abc", nullptr, 1, s_->http, &reply, nullptr, &status, msg, 0), 0)
      << msg;
  EXPECT_EQ(status, 204);
  const std::string log = server_->log();
  // The empty body is still a POST; credentials by JWT, no password line.
  EXPECT_NE(log.find(R"("method":"POST","path":"/router/api/v1/cluster/jobs")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("x-quorix-server":")" + server_->url(true) + "\""), std::string::npos) << log;
  EXPECT_NE(log.find(R"("method":"DELETE","path":"/api/v1/jobs/abc")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("x-quorix-jwt":"jwt-1","x-quorix-cssessionid":"sid-1")"), std::string::npos) << log;
  // No request of this test has the line, although SetUp gave the session a password: the token
  // takes its place.
  EXPECT_EQ(log.find("x-quorix-cspassword"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("content-type":"application/json")"), std::string::npos) << log;
}

TEST_F(HttpTransport, AStreamedFileIsWrittenToDisk) {
  testfiles::ScratchDir dir;
  const std::string big(5000, 'y');
  // Two answers for two downloads: the first has three records, the middle one deflated, and the
  // second a single record of 70000 bytes.
  server_->script("GET", kWorker, "stream=true",
                  R"([{"status": 200, "stream": [{"text": "line one\n"}, {"text": ")" + big +
                      R"(\n", "deflate": true}, {"text": "end\n"}]},
                     {"status": 200, "stream": [{"text": ")" + std::string(70000, 'z') + R"("}]}])");
  ASSERT_EQ(csrest_stream_log(s_, "out.log"), 0) << s_->msg;
  std::ifstream in("out.log");
  std::stringstream got;
  got << in.rdbuf();
  // The records are written one after another with nothing added between them; the line ends come
  // from the records themselves.
  EXPECT_EQ(got.str(), "line one\n" + big + "\nend\n");
  // A record beyond the record buffer stops the transfer.
  EXPECT_EQ(csrest_stream_log(s_, "too_long.log"), QRX_ERROR_NETWORK);
  EXPECT_NE(std::string(s_->msg).find("too long"), std::string::npos) << s_->msg;
  // A file that cannot be opened.
  EXPECT_EQ(csrest_stream_log(s_, "no/such/dir/x.log"), QRX_ERROR_FILE_WRITE);
}

// A port nobody listens on: bound, then closed.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is 0, so the system picks a free one.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Reads back the address to learn which port was picked.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // With the socket closed a connection to this port is refused at once, which makes the failure
  // quick and repeatable.
  close(fd);
  // The port is kept in network byte order, so it is turned into the host's order; the address
  // remains readable after the close.
  return ntohs(a.sin_port);
}

// Two parts: a server that cannot be reached, until the time is up, and then a working one, which
// must end the run of failures.
TEST_F(HttpTransport, CollectsGiveUpAfterServerTimeoutSecondsOfFailures) {
  std::snprintf(s_->server_url, sizeof s_->server_url, "http://127.0.0.1:%d", closed_port());
  // In seconds: the collect may go on trying for one second after its first failure.
  s_->server_timeout = 1;
  const double start = malloc_wallclock();
  long status = 0;
  EXPECT_EQ(csrest_collect(s_, &status, kCollectDefault), QRX_ERROR_NETWORK);
  const double took = malloc_wallclock() - start;
  // More than the timeout shows that the refused connection was tried again and not reported at
  // once; the upper bound leaves room for pauses between tries.
  EXPECT_GT(took, 1.0);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(log_.has("[client] error : Retry timeout reached"));
  // 7 is libcurl's code for a failed connection. The message of the last failed transfer is kept,
  // while the timeout itself is reported in the client log.
  EXPECT_NE(std::string(s_->msg).find("(code 7, node http://127.0.0.1:"), std::string::npos) << s_->msg;
  // The failure run goes on across collects until one succeeds.
  EXPECT_LT(s_->first_failure, kNoFailure);
  // The same session is used again, so the time of its first failure is still set when this
  // collect begins.
  std::snprintf(s_->server_url, sizeof s_->server_url, "%s", server_->url(true).c_str());
  server_->script("GET", kWorker, "all=true", R"([{"status": 204}])");
  EXPECT_EQ(csrest_collect(s_, &status, 0), 0) << s_->msg;
  // A 204 brings no reply but counts as a success and resets the time. Without the reset, a later
  // failure would be measured from the old one and give up too early.
  EXPECT_EQ(s_->first_failure, kNoFailure);
}

}  // namespace
