// Routine calls and batches on a session against the loopback server: the batch of
// parameter changes closed by routine 65, reply-count checks, a batch reply handed out
// reply by reply, polls, the routine-id rule, labels and the session lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "remote_fixture.h"
#include "session_client.h"

namespace {

using remotetest::count;
using remotetest::EnvVar;
using remotetest::has;
using remotetest::Loopback;

// The j1 in this path must match the job name that SetUp writes into the session.
constexpr const char* kWorker = "/api/v1/jobs/j1/worker";

class RoutineCalls : public remotetest::SessionTest {
 protected:
  // Points the session at the loopback server by filling in address and job directly, so the tests
  // can make routine calls without scripting the start of a session.
  void SetUp() override {
    remotetest::SessionTest::SetUp();
    server_ = std::make_unique<Loopback>(false);
    ASSERT_GT(server_->port(), 0);
    std::snprintf(s_->server_url, sizeof s_->server_url, "%s", server_->url(false).c_str());
    std::snprintf(s_->job, sizeof s_->job, "j1");
  }
  void TearDown() override {
    server_.reset();
    remotetest::SessionTest::TearDown();
  }
  // Makes one parameter change with three arguments: an int, the name and the value "1". String
  // counts include the NUL, so "Threads" is sent as 8 and "1" as 2.
  int param_change(const char* name) {
    RpcArgList a;
    const int id = 7;
    a.add(kRpcInt, 1, &id);
    a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
    a.add(kRpcString, 2, "1");
    return rpc_call_status(s_, kRoutineParam, nullptr, &a);
  }
  std::unique_ptr<Loopback> server_;
};

TEST_F(RoutineCalls, FiveParameterChangesAnd65LeaveAsOneBatch) {
  // Turns on the holding back of calls; the five changes below then return 0 without reaching the
  // server.
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_BUFFERRPC", 1), 0);
  // Only routine 67, the batch, has an answer here, and its single 0 becomes the status of the
  // closing call.
  server_->script("PUT", kWorker, "cmd=67",
                  R"([{"status": 200, "replies": [{"routine": 67, "args": [{"type": 1, "values": [0]}]}]}])");
  for (const char* name : {"Threads", "Method", "Presolve", "Cuts", "Seed"}) EXPECT_EQ(param_change(name), 0);
  EXPECT_EQ(count(server_->log(), "\"method\""), 0);  // nothing left yet
  RpcArgList end;
  const int id = 7;
  end.add(kRpcInt, 1, &id);
  // Routine 65 joins the waiting batch and sends it, so its status is that of the whole batch.
  ASSERT_EQ(rpc_call_status(s_, kRoutineEndSetup, nullptr, &end), 0) << s_->msg;
  const auto req = remotetest::requests(server_->log());
  ASSERT_EQ(req.size(), 1u);
  // The label lists the routines in order and shortens a run: five calls of 16 become 5x16,
  // followed by 65.
  EXPECT_TRUE(has(req[0], R"("query":"sync=true&cmd=67-5x16,65")"));
  // Flag, routine ids, argument counts, types, counts and the five pools.
  EXPECT_TRUE(has(req[0], R"("routine":67,"nargs":10)"));
  EXPECT_TRUE(has(req[0], R"({"type":1,"count":1,"bytes":4,"values":[1]})"));
  // One id per call, not shortened as in the label, with the argument counts in the same order: 3
  // for each change, 1 for the closing call.
  EXPECT_TRUE(has(req[0], R"("values":[16,16,16,16,16,65])"));
  EXPECT_TRUE(has(req[0], R"("values":[3,3,3,3,3,1])"));
}

TEST_F(RoutineCalls, ReplyCountMismatchAndNegativeCounts) {
  // Both calls below get this same reply of three values, so the different outcomes come from the
  // expected count alone.
  server_->script("PUT", kWorker, "cmd=13",
                  R"([{"status": 200, "repeat": 2, "replies": [{"routine": 13, "args": [{"type": 1, "values": [0]},
                      {"type": 1, "values": [1]}, {"type": 1, "values": [2]}]}]}])");
  EXPECT_EQ(rpc_call_expect(s_, 13, nullptr, 2, nullptr), QRX_ERROR_NETWORK);
  EXPECT_STREQ(s_->msg, "Unrecognized response (200)");
  EXPECT_EQ(s_->send_fill, 0);
  // An expected count of -1 accepts however many values arrive.
  ASSERT_EQ(rpc_call_expect(s_, 13, nullptr, -1, nullptr), 0);
  EXPECT_EQ(s_->reply_count, 3);
}

TEST_F(RoutineCalls, ABatchReplyHandsOutItsSecondReplyWithoutARequest) {
  // The call itself is answered with an empty body, so the reply has to be collected by the GET
  // scripted next.
  server_->script("PUT", kWorker, "cmd=13", R"([{"status": 200, "text": ""}])");
  // After status 0 come the ids 13 and 14, their argument counts 1 and 2, then the types and
  // element counts of all three arguments. The values lie in pools by kind: reply 13 takes the int
  // 5, reply 14 the double 0.5 and the 3 bytes of "hi" with its NUL.
  server_->script("GET", kWorker, "all=true",
                  R"([{"status": 200, "replies": [{"routine": 67, "args": [{"type": 1, "values": [0]},
                      {"type": 7, "values": [13, 14]}, {"type": 7, "values": [1, 2]}, {"type": 7, "values": [1, 2, 3]},
                      {"type": 10, "values": [1, 1, 3]}, {"type": 6, "hex": "686900"}, {"type": 7, "values": [5]},
                      {"type": 8, "values": [0.5]}, {"type": 10, "values": []}, {"type": 11, "zeros": 0}]}]}])");
  ASSERT_EQ(rpc_send_call(s_, kRpcHttp, 13, nullptr, nullptr), 0) << s_->msg;
  ASSERT_EQ(rpc_await_reply(s_, kRpcHttp, 1, -1), 0) << s_->msg;
  EXPECT_EQ(s_->last_routine, 13);
  ASSERT_EQ(s_->reply_count, 1);
  EXPECT_EQ(*static_cast<int*>(s_->reply_data[0]), 5);
  const int before = count(server_->log(), "\"method\"");
  // The second reply comes from the batch already received; the request count taken before must
  // not change.
  ASSERT_EQ(rpc_await_reply(s_, kRpcHttp, 2, -1), 0) << s_->msg;
  EXPECT_EQ(count(server_->log(), "\"method\""), before);
  EXPECT_EQ(s_->last_routine, 14);
  ASSERT_EQ(s_->reply_count, 2);
  EXPECT_EQ(*static_cast<double*>(s_->reply_data[0]), 0.5);
  EXPECT_STREQ(static_cast<char*>(s_->reply_data[1]), "hi");
}

TEST_F(RoutineCalls, PollWithNothingWaitingAndTheRoutineIdRule) {
  // Nothing waiting is a success for a poll; routine 9999 with a count of 0 tells the caller that
  // no reply came.
  server_->script("GET", kWorker, "all=true", R"([{"status": 204}])");
  ASSERT_EQ(rpc_await_reply(s_, kRpcHttp, kRpcPoll, -1), 0) << s_->msg;
  EXPECT_EQ(s_->last_routine, 9999);
  EXPECT_EQ(s_->reply_count, 0);

  server_->script("PUT", kWorker, "cmd=14", R"([{"status": 200, "repeat": 2, "text": ""}])");
  ASSERT_EQ(rpc_send_call(s_, kRpcHttp, 14, nullptr, nullptr), 0);
  // Routine -1 stands for the last routine, so the server sees cmd=14 a second time.
  ASSERT_EQ(rpc_send_call(s_, kRpcHttp, -1, nullptr, nullptr), 0);
  EXPECT_EQ(s_->last_routine, 14);
  EXPECT_EQ(count(server_->log(), R"("query":"cmd=14")"), 2);
}

TEST_F(RoutineCalls, UnlockWithoutLockOnlyClearsAndLabelsStayShort) {
  // A leftover count makes it visible that unlocking clears the reply even when no lock is held.
  s_->reply_count = 3;
  EXPECT_EQ(rpc_unlock_session(s_), 0);
  EXPECT_EQ(s_->reply_count, kNoReply);
  rpc_lock_session(s_);
  EXPECT_EQ(s_->lock_held, 1);
  EXPECT_EQ(rpc_unlock_session(s_), 0);
  EXPECT_EQ(s_->lock_held, 0);

  // Alternating ids make the longest label; it stops below 512 characters.
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_BUFFERRPC", 1), 0);
  RpcArgList none;
  int taken = 0;
  // Alternating 100 and 149 leaves no runs to shorten. In full, 400 ids of three digits with
  // commas would take about 1600 characters, so the label must be cut.
  for (int k = 0; k < 400; ++k) ASSERT_EQ(rpc_batch_call(s_, kRpcStream, 100 + (k % 2) * 49, &none, &taken), 0);
  // Larger than 512, so the length checked below is the label's own limit and not the end of this
  // buffer.
  char label[600];
  rpc_batch_label(s_->send_batch, label, sizeof label);
  EXPECT_LT(std::strlen(label), 512u);
  EXPECT_EQ(std::string(label).substr(0, 12), "100,149,100,");
  // A routine that is never batched is not taken.
  ASSERT_EQ(rpc_batch_call(s_, kRpcHttp, 13, &none, &taken), 0);
  EXPECT_EQ(taken, 0);
}

class PlainSecrets : public remotetest::SessionTest {};

TEST_F(PlainSecrets, OnlyPlainHttpToAnotherHostIsWarnedAbout) {
  ASSERT_EQ(QRXsetintparam(env_, "CSClientLog", 1), 0);
  const struct {
    const char* url;
    bool warns;
  } cases[] = {{"http://10.1.2.3:61000", true}, {"10.1.2.3:61000", true},     {"HTTP://cs.example", true},
               {"https://10.1.2.3", false},     {"http://127.0.0.5:80", false}, {"http://[::1]:80", false},
               {"127.0.0.1:61000", false}};
  for (const auto& c : cases) {
    // Without this, the warning of an earlier case would be found again in the cases that expect
    // none.
    log_.lines.clear();
    cscurl_warn_plain_secret(env_, c.url);
    bool warned = false;
    for (const auto& l : log_.lines) warned |= has(l, "credentials are sent unencrypted");
    EXPECT_EQ(warned, c.warns) << c.url;
  }
}

}  // namespace
