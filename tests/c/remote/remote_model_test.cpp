// Models of a client environment, against scripted answers of the loopback server:
// creation (routine 3), the update block batched before an optimize job, the job's
// log and progress messages feeding the callback, attribute reads through the cache,
// a prefetch served by one routine 73, the server's error text after a failed job, a
// callback that stops the job, and replies whose slots do not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorix_c.h"
#include "remote_fixture.h"
#include "remote_replies.h"
#include "session_client.h"

namespace {

using remotetest::answer;
using remotetest::count;
using remotetest::dbl;
using remotetest::has;
using remotetest::ints;
using remotetest::kWorker;
using remotetest::reply;
using remotetest::update_reply;

class RemoteModel : public remotetest::ClientTest {
 protected:
  RemoteModel() : ClientTest(false) {}
  void SetUp() override {
    ClientTest::SetUp();
    remotetest::script_session(*server_, url());
    server_->script("PUT", kWorker, "sync=true&cmd=3", "[" + answer(reply(3, ints({0, 11, 12}))) + "]");
    server_->script("PUT", kWorker, "sync=true&cmd=5", "[" + answer(reply(5, "")) + "]");
    for (const char* cmd : {"cmd=9", "cmd=15", "cmd=73"})
      server_->script("PUT", kWorker, cmd, R"([{"status": 200, "repeat": 5, "text": ""}])");
    set("ComputeServer", url());
    ASSERT_EQ(QRXstartenv(env_), 0) << error();
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    ClientTest::TearDown();
  }
  void make_model() { ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << error(); }
  std::string model_error() const { return QRXgetmerrormsg(model_); }
  QRXmodel* model_ = nullptr;
};

struct Seen {
  int calls = 0;
  int where = -1;
  double spx_obj = 0;
  int result = 0;
  static int cb(QRXmodel*, void* cbdata, int where, void* usr) {
    auto* s = static_cast<Seen*>(usr);
    if (where == QRX_CB_MESSAGE) return 0;
    ++s->calls;
    s->where = where;
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_OBJVAL, &s->spx_obj), 0);
    return s->result;
  }
};

TEST_F(RemoteModel, CreateUpdateOptimizeReadAndFree) {
  make_model();
  server_->script("GET", kWorker, "all=true",
                  "[" + update_reply(2) + ", " +
                      answer(reply(1001, dbl(0.1) + R"(, {"type": 3, "text": "remote line\n"})")) + ", " +
                      answer(reply(1003, dbl(0.2) + ", " + dbl(3.0) + ", " + dbl(12.5) + ", " + dbl(0) + ", " +
                                             dbl(0) + ", " + ints({0}))) +
                      ", " + answer(reply(9, ints({0}))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=13", "[" + answer(reply(13, ints({0}) + ", " + dbl(12.5))) + "]");
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "x"), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 2.0, 0.0, 1.0, 'C', "y"), 0);
  Seen seen;
  ASSERT_EQ(QRXsetcallbackfunc(model_, Seen::cb, &seen), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << model_error() << server_->log();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.where, QRX_CB_SIMPLEX);
  EXPECT_EQ(seen.spx_obj, 12.5);
  EXPECT_TRUE(log_.has("remote line"));

  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0) << model_error();
  EXPECT_EQ(obj, 12.5);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_EQ(obj, 12.5);

  QRXfreemodel(model_);
  model_ = nullptr;
  const std::string log = server_->log();
  const auto req = remotetest::requests(log);
  // Routine 3 with its 22 arguments, the update block as one asynchronous batch, then 9.
  int at3 = -1, at67 = -1, at9 = -1, at13 = 0, at5 = -1;
  for (int k = 0; k < static_cast<int>(req.size()); ++k) {
    const std::string& r = req[static_cast<std::size_t>(k)];
    if (has(r, R"("query":"sync=true&cmd=3")")) at3 = k;
    if (has(r, R"("query":"cmd=67-7,101,8")")) at67 = k;
    if (has(r, R"("query":"cmd=9")")) at9 = k;
    if (has(r, R"("query":"sync=true&cmd=13")")) ++at13;
    if (has(r, R"("query":"sync=true&cmd=5")")) at5 = k;
  }
  ASSERT_GE(at3, 0) << log;
  EXPECT_TRUE(has(req[static_cast<std::size_t>(at3)], R"("routine":3,"nargs":22)"));
  ASSERT_GT(at67, at3) << log;
  // The batch lists its routines, their argument counts, then n = 2 for the 101.
  EXPECT_TRUE(has(req[static_cast<std::size_t>(at67)], R"("values":[7,101,8])"));
  EXPECT_TRUE(has(req[static_cast<std::size_t>(at67)], R"("values":[11,2)"));
  EXPECT_GT(at9, at67);
  EXPECT_EQ(at13, 1);
  EXPECT_TRUE(has(log, R"({"type":3,"count":7,"bytes":7,"text":"ObjVal"})"));
  EXPECT_GT(at5, at9);
}

TEST_F(RemoteModel, PrefetchedAttributesComeInOneCall) {
  make_model();
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', nullptr), 0);
  server_->script("GET", kWorker, "all=true",
                  "[" + update_reply(2) + ", " +
                      answer(reply(73, ints({0}) + R"(, {"type": 8, "values": [0.25, 0.75]})")) + ", " +
                      answer(reply(73, ints({0}) + ", " + dbl(1.0))) + "]");
  ASSERT_EQ(QRXupdatemodel(model_), 0) << model_error();
  ASSERT_EQ(QRXprefetchattr(model_, "X"), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0) << model_error();
  EXPECT_EQ(obj, 1.0);
  double x[2] = {0, 0};
  int list[] = {1, 0};
  ASSERT_EQ(QRXgetdblattrlist(model_, "X", 2, list, x), 0) << model_error();
  EXPECT_EQ(x[0], 0.75);
  EXPECT_EQ(x[1], 0.25);
  const std::string log = server_->log();
  EXPECT_EQ(count(log, R"("query":"cmd=73")"), 1) << log;
  EXPECT_EQ(count(log, "cmd=13"), 0);
  EXPECT_EQ(count(log, "cmd=14"), 0);
  // The attribute rows asked for: ObjVal and X, in row order, and the model id first.
  EXPECT_TRUE(has(log, R"("routine":73,"nargs":3,"args":[{"type":1,"count":1,"bytes":4,"values":[11]},{"type":1,"count":1,"bytes":4,"values":[2]})"));
}

// Cached values stay until a parameter of their group changes; a fetch that failed
// with 10005 is answered again without asking the server.
TEST_F(RemoteModel, CacheDropsOnlyTheGroupOfAChangedParameter) {
  make_model();
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', nullptr), 0);
  server_->script("GET", kWorker, "all=true", "[" + update_reply(1) + "]");
  ASSERT_EQ(QRXupdatemodel(model_), 0) << model_error();
  const std::string x = answer(reply(14, ints({0}) + R"(, {"type": 8, "values": [0.5]})"));
  server_->script("PUT", kWorker, "sync=true&cmd=14", "[" + x + ", " + x + ", " + x + "]");
  double v = 0;
  ASSERT_EQ(QRXgetdblattrelement(model_, "X", 0, &v), 0) << model_error();
  ASSERT_EQ(QRXgetdblattrelement(model_, "Xn", 0, &v), 0) << model_error();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "SolutionNumber", 1), 0);
  ASSERT_EQ(QRXgetdblattrelement(model_, "X", 0, &v), 0);
  ASSERT_EQ(QRXgetdblattrelement(model_, "Xn", 0, &v), 0);
  EXPECT_EQ(v, 0.5);
  server_->script("GET", kWorker, "all=true", "[" + answer(reply(73, ints({10005, 0}))) + "]");
  ASSERT_EQ(QRXprefetchattr(model_, "ObjVal"), 0);
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  const std::string log = server_->log();
  EXPECT_EQ(count(log, R"("query":"sync=true&cmd=14")"), 3) << log;
  EXPECT_EQ(count(log, R"("query":"cmd=73")"), 1);
  EXPECT_EQ(count(log, "cmd=13"), 0);
}

// The server converted the model to fixed form but the local copy cannot follow (no
// vector to fix at was readable): the model refuses every call from then on, with a
// clear text, and can still be freed, on the server too.
TEST_F(RemoteModel, ACopyThatCannotFollowAConversionRefusesFurtherCalls) {
  make_model();
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 3.0, 'I', "n"), 0);
  server_->script("GET", kWorker, "all=true", "[" + update_reply(1) + "]");
  ASSERT_EQ(QRXupdatemodel(model_), 0) << model_error();
  const std::string none = answer(reply(14, ints({10005, 0})));
  server_->script("PUT", kWorker, "sync=true&cmd=14", "[" + none + ", " + none + "]");
  // The server's text after each refused read.
  const std::string text = answer(reply(15, R"({"type": 3, "text": "No value"})"));
  server_->script("GET", kWorker, "all=true", "[" + text + ", " + text + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=26", "[" + answer(reply(26, ints({0}))) + "]");
  EXPECT_EQ(QRXconverttofixed(model_), QRX_ERROR_DATA_NOT_AVAILABLE) << server_->log();
  EXPECT_TRUE(has(model_error(), "could not follow")) << model_error();
  int n = -1;
  EXPECT_EQ(QRXgetintattr(model_, "NumVars", &n), QRX_ERROR_NETWORK);
  EXPECT_TRUE(has(model_error(), "no longer matches the server")) << model_error();
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_NETWORK);
  EXPECT_EQ(QRXfreemodel(model_), 0);
  model_ = nullptr;
  const std::string log = server_->log();
  EXPECT_EQ(count(log, R"("query":"sync=true&cmd=26")"), 1) << log;
  EXPECT_TRUE(has(log, R"("query":"sync=true&cmd=5")"));
}

TEST_F(RemoteModel, FailedJobRecordsTheServersText) {
  make_model();
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(9, ints({10020}))) + ", " +
                      answer(reply(15, R"({"type": 3, "text": "Server says %d no"})")) + "]");
  EXPECT_EQ(QRXoptimize(model_), 10020);
  EXPECT_EQ(model_error(), "Server says %d no") << server_->log();
  EXPECT_TRUE(has(server_->log(), R"("query":"cmd=15")"));
}

// A callback that asks to stop: the job is told (routine 30) and drained to its final
// reply, the wait returns the callback's value, and the session goes on working.
TEST_F(RemoteModel, CallbackStopTellsTheServerAndDrainsTheJob) {
  make_model();
  const std::string progress = answer(reply(1003, dbl(0.2) + ", " + dbl(1.0) + ", " + dbl(4.0) + ", " + dbl(0) +
                                                     ", " + dbl(0) + ", " + ints({0})));
  server_->script("GET", kWorker, "all=true",
                  "[" + progress + ", " + progress + ", " + answer(reply(9, ints({0}))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=13", "[" + answer(reply(13, ints({0, 11}))) + "]");
  Seen seen;
  seen.result = 1;
  ASSERT_EQ(QRXsetcallbackfunc(model_, Seen::cb, &seen), 0);
  EXPECT_EQ(QRXoptimize(model_), 1);
  EXPECT_EQ(seen.calls, 1);  // the drained progress calls nobody
  const std::string log = server_->log();
  EXPECT_TRUE(has(log, R"("query":"cmd=30")")) << log;
  int status = 0;
  EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0) << model_error();
  EXPECT_EQ(status, 11);
}

// An asynchronous optimize: the job wait runs on its own thread; meanwhile attribute
// reads answer from the mirror and the progress, a time limit is relayed to the server
// by the waiting thread, and other parameter changes are refused.
TEST_F(RemoteModel, AsynchronousJobRelaysLimitChanges) {
  make_model();
  server_->script("PUT", kWorker, "cmd=31", R"([{"status": 200, "repeat": 5, "text": ""}])");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(1003, dbl(0.2) + ", " + dbl(2.0) + ", " + dbl(7.5) + ", " + dbl(0) + ", " +
                                               dbl(0) + ", " + ints({0}))) + "]");
  QRXenv* menv = QRXgetenv(model_);
  ASSERT_EQ(QRXoptimizeasync(model_), 0) << model_error();
  int status = 0, n = -1;
  EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, 14);
  EXPECT_EQ(QRXgetintattr(model_, "NumVars", &n), 0);
  EXPECT_EQ(n, 0);
  double iters = 0;
  EXPECT_EQ(QRXgetdblattr(model_, "X", &iters), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(QRXgetintattr(model_, "ObjVal", &n), QRX_ERROR_UNKNOWN_ATTRIBUTE);
  EXPECT_EQ(model_error(), "Incorrect type for attribute 'ObjVal'");
  EXPECT_EQ(QRXsetdblparam(menv, "TimeLimit", 5.0), 0);
  EXPECT_TRUE(has(server_->log(), R"("query":"cmd=31")"));
  EXPECT_TRUE(has(server_->log(), R"("text":"TimeLimit")"));
  EXPECT_EQ(QRXsetintparam(menv, "Threads", 2), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  server_->script("GET", kWorker, "all=true", "[" + answer(reply(9, ints({0}))) + "]");
  EXPECT_EQ(QRXsync(model_), 0) << model_error();
  server_->script("PUT", kWorker, "sync=true&cmd=13", "[" + answer(reply(13, ints({0, 2}))) + "]");
  EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0) << model_error();
  EXPECT_EQ(status, 2);
}

TEST_F(RemoteModel, ReplySlotsThatDoNotFitAreRefused) {
  make_model();
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', nullptr), 0);
  server_->script("GET", kWorker, "all=true", "[" + update_reply(1) + "]");
  ASSERT_EQ(QRXupdatemodel(model_), 0) << model_error();
  // Three values for an attribute over one variable; then an int where a double belongs.
  server_->script("PUT", kWorker, "sync=true&cmd=14",
                  "[" + answer(reply(14, ints({0}) + R"(, {"type": 8, "values": [1, 2, 3]})")) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=13", "[" + answer(reply(13, ints({0, 5}))) + "]");
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(model_, "X", 0, &x), QRX_ERROR_NETWORK);
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &x), QRX_ERROR_NETWORK);
}

}  // namespace
