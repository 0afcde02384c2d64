// Cluster-manager requests against the loopback server: login token, batch
// specification, batch descriptions, stored objects and the batch actions, each with
// its one accepted status; ids that would steer a path are refused unsent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "quorix_c.h"
#include "remote/csmanager.h"
#include "remote/session.h"
#include "remote_fixture.h"
#include "session_client.h"

namespace {

using remotetest::count;
using remotetest::has;
using remotetest::Loopback;

// Empty application name, empty group and a file count of 0 leave their pieces out, and the
// argument given as -1 adds none either. The pieces present keep one fixed order, from priority to
// resultFiles.
TEST(BatchSpec, PiecesInOrderWithEscapedStrings) {
  char out[10240], msg[kSessionText];
  ASSERT_EQ(csmanager_batch_spec(0, "h", "", 1, "", -1, 0, nullptr, out, sizeof out, msg), 0);
  EXPECT_STREQ(out, R"({"priority": 0, "hostname": "h", "pid": 1, "runtime": "9.5.1"})");

  // The quote inside this name, like the one in the application name below, must come out with a
  // backslash, or the text would stop being JSON.
  const char* files[] = {"a.sol", "b\"c.json"};
  ASSERT_EQ(csmanager_batch_spec(3, "h", "my\"app", 7, "g1", -1, 2, files, out, sizeof out, msg), 0);
  EXPECT_STREQ(out, R"({"priority": 3, "hostname": "h", "pid": 7, "runtime": "9.5.1", "appName": "my\"app", )"
                    R"("group": "g1", "resultFiles": ["a.sol", "b\"c.json"]})");

  // A piece that does not fit is not sent: its length is named (the host piece, 16 + 300).
  const std::string host(300, 'x');
  // The 16 characters are the comma, the key and the quotes around the host name. The call is told
  // 200 as the size, so the piece of 316 is refused although the array itself has room for it.
  EXPECT_EQ(csmanager_batch_spec(0, host.c_str(), "", 1, "", -1, 0, nullptr, out, 200, msg), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(msg, "Batch specification too long (316)");
}

// One BatchInfo goes through two replies in a row, which shows what a reply resets and what it
// leaves from before.
TEST(BatchReply, FieldsOfADescription) {
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  BatchInfo b{};
  char msg[kSessionText];
  // A leftover text: the first reply has no errorMsg, and the check for "" below proves that the
  // old message is cleared.
  std::snprintf(b.error_msg, sizeof b.error_msg, "old");
  ASSERT_EQ(csmanager_read_batch_reply(env,
                                       R"({"id": "b1", "status": 5, "errorCode": 0, "discarded": false, "jobs": )"
                                       R"([{"jobId": "j1", "output": {"storeId": "s1"}}, {"jobId": "j2"}]})",
                                       &b, msg),
            0);
  EXPECT_STREQ(b.batch_id, "b1");
  EXPECT_EQ(b.status, 5);
  EXPECT_STREQ(b.job_id, "j2");  // the last job decides, its result store empty
  EXPECT_STREQ(b.store_id, "");
  EXPECT_STREQ(b.error_msg, "");
  EXPECT_EQ(b.discarded, 0);
  // This reply has no id but does have an error message and a store, so id is the one text checked
  // here that must survive from the first reply.
  ASSERT_EQ(csmanager_read_batch_reply(env, R"({"status": 4, "errorCode": 10012, "errorMsg": "too big",)"
                                            R"( "discarded": true, "jobs": [{"jobId": "j3", "output": {"storeId": "s3"}}]})",
                                       &b, msg),
            0);
  EXPECT_STREQ(b.batch_id, "b1");  // kept when the text names none
  EXPECT_EQ(b.error_code, 10012);
  EXPECT_STREQ(b.error_msg, "too big");
  EXPECT_STREQ(b.store_id, "s3");
  EXPECT_EQ(b.discarded, 1);

  struct Bad {
    std::string text;
    const char* msg;
  };
  // Two arrays of 300 numbers make more than 600 tokens. The text is valid JSON, so its size alone
  // makes the parse fail.
  std::string many = "{\"jobs\": [";
  for (int k = 0; k < 300; ++k) many += k ? ", 1" : "1";
  many += "], \"x\": [";
  for (int k = 0; k < 300; ++k) many += k ? ", 1" : "1";
  many += "]}";
  // The texts fail at different stages: a cut text and one with too many tokens in the parser, an
  // array and an empty text at the check for an object, and a message of 600 characters when it is
  // read, as it is refused and not shortened.
  const Bad bad[] = {{"{\"status\": ", "JSON parsing failed"},
                     {many, "JSON parsing failed"},  // more than 512 tokens
                     {"[1, 2]", "JSON is not an object"},
                     {"", "JSON is not an object"},
                     {"{\"errorMsg\": \"" + std::string(600, 'm') + "\"}", "JSON read failed"}};
  for (const Bad& c : bad) {
    // These failures return a plain 1 and not one of the QRX_ERROR codes; the message tells the
    // reason.
    EXPECT_EQ(csmanager_read_batch_reply(env, c.text.c_str(), &b, msg), 1) << c.text.substr(0, 40);
    EXPECT_STREQ(msg, c.msg) << c.text.substr(0, 40);
  }
  QRXfreeenv(env);
}

// Each test talks to its own loopback server over plain HTTP. The session's manager URL is set to
// that server, so the csmanager calls need nothing but s_.
class Manager : public remotetest::SessionTest {
 protected:
  void SetUp() override {
    remotetest::SessionTest::SetUp();
    server_ = std::make_unique<Loopback>(false);
    // A port of 0 means that the server is not there. A fatal failure in SetUp keeps the test body
    // from running.
    ASSERT_GT(server_->port(), 0);
    std::snprintf(s_->manager_url, sizeof s_->manager_url, "%s", server_->url(false).c_str());
    std::snprintf(s_->user, sizeof s_->user, "u");
    // The quote is there on purpose: it needs a backslash in the JSON login body and none in the
    // password header.
    std::snprintf(s_->password, sizeof s_->password, "p\"w");
  }
  // The server goes first, then the base fixture, the reverse of the order in SetUp.
  void TearDown() override {
    server_.reset();
    remotetest::SessionTest::TearDown();
  }
  // The tests index this list by the order of their calls, so a call added to a test moves the
  // numbers after it.
  std::vector<std::string> seen() { return remotetest::requests(server_->log()); }
  std::unique_ptr<Loopback> server_;
};

// Login and creation run twice. The first login answer brings a token and the second does not, so
// the two creations must present different credentials.
TEST_F(Manager, LoginTokenIsSentLaterAndItsAbsenceFallsBackToThePassword) {
  server_->script("POST", "/api/v1/auth/login", "", R"([{"status": 200, "headers": {"X-Quorix-Jwt": "tok-1"}},
                                                         {"status": 200}])");
  // One entry with repeat 2 answers both creations.
  server_->script("POST", "/api/v1/batches", "", R"([{"status": 201, "repeat": 2, "text": "{\"id\": \"b1\"}"}])");
  char id[kSessionText];
  ASSERT_EQ(csmanager_login(s_), 0) << s_->msg;
  EXPECT_STREQ(s_->jwt, "tok-1");
  ASSERT_EQ(csmanager_create_batch(s_, 0, "h", "", 1, "", -1, 0, nullptr, id), 0) << s_->msg;
  EXPECT_STREQ(id, "b1");
  ASSERT_EQ(csmanager_login(s_), 0) << s_->msg;
  // A login that succeeds without a token must empty the old one; if it stayed, the next request
  // would still present tok-1 and not the password.
  EXPECT_STREQ(s_->jwt, "");
  ASSERT_EQ(csmanager_create_batch(s_, 0, "h", "", 1, "", -1, 0, nullptr, id), 0) << s_->msg;
  const auto req = seen();
  // Requests 0 and 2 are the logins, 1 and 3 the creations.
  ASSERT_EQ(req.size(), 4u);
  // The log stores the body as a JSON string, so it is escaped twice: the password p"w is p\"w in
  // the body and p\\\"w in the log.
  EXPECT_TRUE(has(req[0], R"("body":"{\"username\": \"u\", \"password\": \"p\\\"w\"}")")) << req[0];
  EXPECT_FALSE(has(req[0], "x-quorix-cspassword"));
  EXPECT_TRUE(has(req[1], R"("x-quorix-jwt":"tok-1")")) << req[1];
  // The header carries the password as it is; the one backslash seen here is the log's own.
  EXPECT_TRUE(has(req[3], R"("x-quorix-cspassword":"p\"w")")) << req[3];
  EXPECT_TRUE(has(req[3], R"("json_ok":true)"));
}

// A store in memory that a download writes to, and an upload source.
struct Source {
  std::string data;
  // Offset of the next byte to hand out. Only read moves it; write appends to data and leaves it
  // alone.
  std::size_t at = 0;
  // Has the form of a libcurl read callback: self is the Source, and the result is the number of
  // bytes put in the buffer. With 3 bytes left it copies 3, and the next call returns 0, which
  // ends the upload.
  static std::size_t read(char* buffer, std::size_t size, std::size_t n, void* self) {
    auto* s = static_cast<Source*>(self);
    const std::size_t k = std::min(size * n, s->data.size() - s->at);
    std::memcpy(buffer, s->data.data() + s->at, k);
    s->at += k;
    return k;
  }
  // Returns the full size because libcurl takes any smaller count as a write error and stops the
  // transfer.
  static std::size_t write(char* data, std::size_t size, std::size_t n, void* self) {
    static_cast<Source*>(self)->data.append(data, size * n);
    return size * n;
  }
};

// Takes an object and a batch through their whole life, one request per call, so request k in the
// log belongs to the k-th call below, counted from 0.
TEST_F(Manager, ObjectsAndBatchActionsUseTheirRoutesAndStatuses) {
  server_->script("POST", "/api/v1/storage/objects", "", R"([{"status": 201, "text": "{\"id\": \"o-1\"}"}])");
  server_->script("PUT", "/api/v1/storage/objects/o-1/content", "", R"([{"status": 204}])");
  server_->script("GET", "/api/v1/storage/objects/o-1/content", "", R"([{"status": 200, "text": "NAME m\nENDATA\n"}])");
  server_->script("POST", "/api/v1/batches/b1/objects", "", R"([{"status": 204}])");
  // Three entries share the processing path. A submit with 0 sends no query, a submit with 1 sends
  // retry=true, and an abort uses the same path with DELETE.
  server_->script("POST", "/api/v1/batches/b1/processing", "retry=true", R"([{"status": 204}])");
  server_->script("POST", "/api/v1/batches/b1/processing", "", R"([{"status": 204}])");
  server_->script("DELETE", "/api/v1/batches/b1/processing", "", R"([{"status": 204}])");
  server_->script("DELETE", "/api/v1/batches/b1/content", "", R"([{"status": 204}])");
  char store[kSessionText];
  // The id written to store here goes into the paths of the upload and download and into the body
  // of the attach call, so this call must come first.
  ASSERT_EQ(csmanager_create_object(s_, "batches/b1", "model.mps.gz", store), 0) << s_->msg;
  EXPECT_STREQ(store, "o-1");
  Source up;
  // 70000 + 3 = 70003 bytes, the length that the server must report as body_len.
  up.data = std::string(70000, 'z') + "end";
  ASSERT_EQ(csmanager_upload_object(s_, store, &up, Source::read), 0) << s_->msg;
  Source down;
  ASSERT_EQ(csmanager_download_object(s_, store, &down, Source::write), 0) << s_->msg;
  EXPECT_EQ(down.data, "NAME m\nENDATA\n");
  ASSERT_EQ(csmanager_attach_object(s_, "b1", "model.mps.gz", store), 0) << s_->msg;
  ASSERT_EQ(csmanager_submit_batch(s_, "b1", 0), 0) << s_->msg;
  ASSERT_EQ(csmanager_submit_batch(s_, "b1", 1), 0) << s_->msg;
  ASSERT_EQ(csmanager_abort_batch(s_, "b1"), 0) << s_->msg;
  ASSERT_EQ(csmanager_discard_batch(s_, "b1"), 0) << s_->msg;
  const auto req = seen();
  ASSERT_EQ(req.size(), 8u);
  EXPECT_TRUE(has(req[0], R"("{\"container\": \"batches/b1\", \"name\": \"model.mps.gz\", \"shared\": false, )"
                          R"(\"system\": true}")"))
      << req[0];
  EXPECT_TRUE(has(req[1], R"("method":"PUT")"));
  // The upload gets a read function and no size, so the length is unknown when the headers go out
  // and the body is sent in chunks.
  EXPECT_TRUE(has(req[1], R"("transfer-encoding":"chunked")")) << req[1];
  EXPECT_TRUE(has(req[1], R"("content-type":"application/octet-stream")"));
  EXPECT_TRUE(has(req[1], R"("body_len":70003)")) << req[1].substr(0, 400);
  EXPECT_TRUE(has(req[3], R"(\"storeId\": \"o-1\", \"name\": \"model.mps.gz\")"));
  EXPECT_TRUE(has(req[4], R"("query":"")"));
  EXPECT_TRUE(has(req[5], R"("query":"retry=true")"));
  EXPECT_TRUE(has(req[6], R"("method":"DELETE","path":"/api/v1/batches/b1/processing")"));
  EXPECT_TRUE(has(req[7], R"("method":"DELETE","path":"/api/v1/batches/b1/content")"));
}

// The refused calls return different codes: a 200 in the wrong place is a worker error, a 403 is a
// security error whose text is taken from the answer's body.
TEST_F(Manager, OnlyTheExpectedStatusIsAccepted) {
  // A 200 where 204 is expected is an error; so is a 200 to a creation.
  server_->script("POST", "/api/v1/batches/b1/processing", "", R"([{"status": 200}])");
  server_->script("DELETE", "/api/v1/batches/b1/content", "", R"([{"status": 403, "text": "{\"message\": \"not yours\"}"}])");
  server_->script("POST", "/api/v1/batches", "", R"([{"status": 200, "text": "{\"id\": \"b2\"}"}])");
  EXPECT_EQ(csmanager_submit_batch(s_, "b1", 0), QRX_ERROR_CSWORKER);
  EXPECT_TRUE(has(s_->msg, "Unexpected response (status 200, command POST")) << s_->msg;
  EXPECT_EQ(csmanager_discard_batch(s_, "b1"), QRX_ERROR_SECURITY);
  EXPECT_STREQ(s_->msg, "not yours");
  char id[kSessionText];
  // The answer holds a usable id, b2, but its status is 200 and not 201, so the id must not be
  // taken. The array was not initialised, so the "" checked next was written by the call.
  EXPECT_EQ(csmanager_create_batch(s_, 0, "h", "", 1, "", -1, 0, nullptr, id), QRX_ERROR_CSWORKER);
  EXPECT_STREQ(id, "");
}

// The three answers are used up in order, one per lookup: a description, an unknown batch, and a
// body of the wrong kind.
TEST_F(Manager, BatchLookupReadsTheDescriptionOrReportsAnUnknownBatch) {
  server_->script("GET", "/api/v1/batches/b1", "",
                  R"([{"status": 200, "text": "{\"id\": \"b1\", \"status\": 4, \"errorCode\": 10012, \"errorMsg\": \"big\"}"},
                      {"status": 404, "text": "{\"message\": \"no batch\"}"},
                      {"status": 200, "text": "[]"}])");
  BatchInfo b{};
  ASSERT_EQ(csmanager_get_batch(s_, "b1", &b), 0) << s_->msg;
  EXPECT_EQ(b.status, 4);
  EXPECT_EQ(b.error_code, 10012);
  // A 404 is no failure of the lookup. It returns 0 and reports the unknown batch through status
  // 0.
  ASSERT_EQ(csmanager_get_batch(s_, "b1", &b), 0) << s_->msg;
  EXPECT_EQ(b.status, 0);
  EXPECT_STREQ(b.batch_id, "b1");
  EXPECT_STREQ(b.error_msg, "big");  // kept from before
  // The status is 200, but an array is no description, so the reader's plain 1 comes back, with
  // its text in the session's message.
  EXPECT_EQ(csmanager_get_batch(s_, "b1", &b), 1);
  EXPECT_STREQ(s_->msg, "JSON is not an object");
}

// Ids become part of a path. Characters with a meaning in URLs are percent-encoded, so that an id
// can neither add a segment nor start a query.
TEST_F(Manager, AnIdIsOnePathSegmentAndControlCharactersAreRefused) {
  BatchInfo b{};
  EXPECT_EQ(csmanager_get_batch(s_, "../x?y=1", &b), 0);  // unknown to the manager: status 0
  EXPECT_EQ(b.status, 0);
  // No answers are scripted in this test. The batch actions report an error for that, unlike the
  // lookup above; what matters is the path in the log.
  EXPECT_NE(csmanager_submit_batch(s_, "a/b#c%d", 0), 0);
  // Dots normally need no encoding, but a segment of just ".." would mean the parent path, so it
  // is sent as %2E%2E. In "../x" the encoded slash already makes the dots part of a longer
  // segment.
  EXPECT_NE(csmanager_discard_batch(s_, ".."), 0);
  for (const char* bad : {"", "b\x01", "b\n1"}) {
    EXPECT_EQ(csmanager_abort_batch(s_, bad), QRX_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(s_->msg, "Invalid batch id");
  }
  const auto req = seen();
  // Three requests for six calls: the ids that are empty or hold a control character were refused
  // before anything was sent.
  ASSERT_EQ(req.size(), 3u);
  EXPECT_TRUE(has(req[0], R"("path":"/api/v1/batches/..%2Fx%3Fy%3D1","query":"")")) << req[0];
  EXPECT_TRUE(has(req[1], R"("path":"/api/v1/batches/a%2Fb%23c%25d/processing","query":"")")) << req[1];
  EXPECT_TRUE(has(req[2], R"("path":"/api/v1/batches/%2E%2E/content")")) << req[2];
}

TEST_F(Manager, AServerIdWithAControlCharacterIsNotTaken) {
  server_->script("POST", "/api/v1/storage/objects", "", R"([{"status": 201, "text": "{\"id\": \"o\u00011\"}"}])");
  char store[kSessionText];
  EXPECT_EQ(csmanager_create_object(s_, "batches/b1", "m.mps.gz", store), QRX_ERROR_NETWORK);
  EXPECT_STREQ(s_->msg, "Unrecognized object id from server");
  EXPECT_STREQ(store, "");
}

}  // namespace
