// Server jobs and requests of a remote model against scripted loopback answers: limit
// changes during an asynchronous job (relayed for the environment they were made on,
// never lost at the job's end, refused ones not stored), proceed and lazy constraints
// relayed by the job wait, the IIS, reset, feasibility-relaxation and presolve jobs,
// and derived models with their local copies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model/asyncprog.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "remote_fixture.h"
#include "remote_replies.h"
#include "session_client.h"

namespace {

using remotetest::answer;
using remotetest::arr;
using remotetest::copy_reply;
using remotetest::copy_tail;
using remotetest::count;
using remotetest::dbl;
using remotetest::has;
using remotetest::hex;
using remotetest::ints;
using remotetest::kWorker;
using remotetest::reply;
using remotetest::update_reply;

class RemoteJobs : public remotetest::ClientTest {
 protected:
  RemoteJobs() : ClientTest(false) {}
  void SetUp() override {
    ClientTest::SetUp();
    remotetest::script_session(*server_, url());
    server_->script("PUT", kWorker, "sync=true&cmd=3", "[" + answer(reply(3, ints({0, 11, 12}))) + "]");
    server_->script("PUT", kWorker, "sync=true&cmd=5", "[" + answer(reply(5, "")) + ", " + answer(reply(5, "")) + "]");
    // Routes match by substring: "cmd=4" and "cmd=6" are scripted by the tests that
    // send them, so that they do not answer routines 43 to 46 or 6 sent synchronously.
    for (const char* cmd : {"cmd=9", "cmd=11", "cmd=12", "cmd=15", "cmd=31", "cmd=64", "cmd=77"})
      server_->script("PUT", kWorker, cmd, R"([{"status": 200, "repeat": 5, "text": ""}])");
    set("ComputeServer", url());
    ASSERT_EQ(QRXstartenv(env_), 0) << error();
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << error();
    menv_ = QRXgetenv(model_);
  }
  void TearDown() override {
    if (derived_) QRXfreemodel(derived_);
    if (model_) QRXfreemodel(model_);
    ClientTest::TearDown();
  }
  // Two variables on the server (the block's reply says so).
  void two_vars() {
    ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', nullptr), 0);
    ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 2.0, 0.0, 1.0, 'I', nullptr), 0);
    server_->script("GET", kWorker, "all=true", "[" + update_reply(2) + "]");
    ASSERT_EQ(QRXupdatemodel(model_), 0) << model_error();
  }
  std::string model_error() const { return QRXgetmerrormsg(model_); }
  // The requests whose query is exactly q.
  std::vector<std::string> calls(const std::string& q) {
    std::vector<std::string> out;
    for (const auto& r : seen())
      if (has(r, R"("query":")" + q + R"(")")) out.push_back(r);
    return out;
  }
  QRXmodel* model_ = nullptr;
  QRXmodel* derived_ = nullptr;
  QRXenv* menv_ = nullptr;
};

// A limit set on the master during the model's job reaches the master's counterpart
// (7), one set on the model's environment the model's (12); a parameter the running
// job holds is refused and keeps its value here as well.
TEST_F(RemoteJobs, LimitChangesGoToTheEnvironmentTheyWereMadeOn) {
  server_->script("GET", kWorker, "all=true", "[" + answer(reply(1006, "")) + "]");
  ASSERT_EQ(QRXoptimizeasync(model_), 0) << model_error();
  EXPECT_EQ(QRXsetdblparam(menv_, "TimeLimit", 5.0), 0);
  EXPECT_EQ(QRXsetdblparam(env_, "NodeLimit", 9.0), 0);
  int threads = -1;
  EXPECT_EQ(QRXsetintparam(menv_, "Threads", 2), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(QRXgetintparam(menv_, "Threads", &threads), 0);
  EXPECT_EQ(threads, 0);
  server_->script("GET", kWorker, "all=true", "[" + answer(reply(9, ints({0}))) + "]");
  EXPECT_EQ(QRXsync(model_), 0) << model_error();
  const auto relayed = calls("cmd=31");
  ASSERT_EQ(relayed.size(), 2u) << server_->log();
  EXPECT_TRUE(has(relayed[0], R"("values":[12]},{"type":3,"count":10,"bytes":10,"text":"TimeLimit"})")) << relayed[0];
  EXPECT_TRUE(has(relayed[1], R"("values":[7]},{"type":3,"count":10,"bytes":10,"text":"NodeLimit"})")) << relayed[1];
}

// A change handed to the job wait just before the job's final reply arrives is not
// dropped: the setter takes it back and sends it the ordinary way.
TEST_F(RemoteJobs, ChangeStoredAsTheJobEndsIsStillSent) {
  server_->script("GET", kWorker, "all=true",
                  R"([{"status": 200, "delay": 1.0, "replies": [{"routine": 9, "args": [{"type": 1, "values": [0]}]}]}])");
  ASSERT_EQ(QRXoptimizeasync(model_), 0) << model_error();
  // The wait is inside the collect that brings the final reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(QRXsetdblparam(menv_, "TimeLimit", 5.0), 0) << model_error();
  EXPECT_EQ(QRXsync(model_), 0) << model_error();
  const std::string log = server_->log();
  EXPECT_EQ(count(log, R"("text":"TimeLimit")"), 1) << log;
  EXPECT_EQ(calls("cmd=31").size() + calls("sync=true&cmd=16").size(), 1u) << log;
}

// A limit set from the job's own callback on another environment goes out from the
// wait at once (the wait cannot relay to itself).
TEST_F(RemoteJobs, LimitSetFromTheJobsCallbackIsSentByTheWait) {
  // The poll comes a little later: polling callbacks closer than a millisecond to the
  // previous callback call are skipped.
  server_->script("GET", kWorker, "all=true",
                  R"([{"status": 200, "delay": 0.05, "replies": [)" + reply(1006, "") + "]}, " +
                      answer(reply(9, ints({0}))) + "]");
  struct Setter {
    QRXenv* master;
    int rc = -1;
    static int cb(QRXmodel*, void*, int where, void* usr) {
      auto* s = static_cast<Setter*>(usr);
      if (where == QRX_CB_POLLING && s->rc == -1) s->rc = QRXsetdblparam(s->master, "TimeLimit", 3.0);
      return 0;
    }
  } setter{env_};
  ASSERT_EQ(QRXsetcallbackfunc(model_, Setter::cb, &setter), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << model_error();
  EXPECT_EQ(setter.rc, 0) << error();
  const auto relayed = calls("cmd=31");
  ASSERT_EQ(relayed.size(), 1u) << server_->log();
  EXPECT_TRUE(has(relayed[0], R"("values":[7]},{"type":3,"count":10,"bytes":10,"text":"TimeLimit"})")) << relayed[0];
}

struct Lazy {
  int calls = 0;
  static int cb(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* l = static_cast<Lazy*>(usr);
    if (where != QRX_CB_MIPSOL) return 0;
    double x[2] = {0, 0};
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, x), 0);
    EXPECT_EQ(x[1], 1.0);
    if (l->calls++ == 0) {
      int ind[] = {0, 1};
      double val[] = {1.0, 1.0};
      EXPECT_EQ(QRXcblazy(cbdata, 2, ind, val, '<', 1.0), 0);
      QRXcbproceed(model);
    }
    return 0;
  }
};

// Each solution message is answered by routine 64 with the rows its callback added
// (none the second time); a proceed request goes out as routine 77.
TEST_F(RemoteJobs, LazyConstraintsAndProceedAreRelayed) {
  two_vars();
  ASSERT_EQ(QRXsetintparam(menv_, "LazyConstraints", 1), 0) << model_error();
  const std::string sol = answer(reply(1005, dbl(3.0) + ", " + dbl(3.0) + ", " + dbl(1.0) + ", " + dbl(1.0) + ", " +
                                                 dbl(0.1) + ", " + dbl(0) + ", " + ints({1, 1, 0, 0}) + ", " +
                                                 arr(8, "1.0, 1.0")));
  server_->script("GET", kWorker, "all=true", "[" + sol + ", " + sol + ", " + answer(reply(9, ints({0}))) + "]");
  Lazy lazy;
  ASSERT_EQ(QRXsetcallbackfunc(model_, Lazy::cb, &lazy), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << model_error() << server_->log();
  EXPECT_EQ(lazy.calls, 2);
  const auto rows = calls("cmd=64");
  ASSERT_EQ(rows.size(), 2u) << server_->log();
  // n = 1 with starts [0, 2], then n = 0 with starts [0].
  EXPECT_TRUE(has(rows[0], R"({"type":1,"count":1,"bytes":4,"values":[1]},{"type":4,"count":1,"bytes":8,"values":[2]},{"type":10,"count":2,"bytes":16,"values":[0,2]})"))
      << rows[0];
  EXPECT_TRUE(has(rows[0], R"({"type":6,"count":1,"bytes":1,"zeros":0})")) << rows[0];
  EXPECT_TRUE(has(rows[1], R"({"type":1,"count":1,"bytes":4,"values":[0]},{"type":4,"count":1,"bytes":8,"values":[0]})"))
      << rows[1];
  EXPECT_EQ(calls("cmd=77").size(), 1u);
}

// The node-log figures of the job's MIP progress messages are the model's latest node
// progress, stamped by the message count; a model whose call the record is not shows none.
TEST_F(RemoteJobs, NodeProgressComesFromTheMipMessages) {
  two_vars();
  auto mip = [](int relax, double node_obj, int depth, int intinf) {
    return answer(reply(1002, dbl(1e100) + ", " + dbl(-1e100) + ", " + dbl(-1e100) + ", " + dbl(0.1) + ", " + dbl(4) +
                                  ", " + ints({0, 0}) + ", " + dbl(3) + ", " + dbl(3) + ", " + dbl(20) + ", " + dbl(10) +
                                  ", " + ints({relax}) + ", " + dbl(node_obj) + ", " + ints({depth, intinf, 2, 0})));
  };
  server_->script("GET", kWorker, "all=true",
                  "[" + mip(1, -1e100, -1, -1) + ", " + mip(2, 5.5, 3, 7) + ", " + answer(reply(9, ints({0}))) + "]");
  struct Seen {
    std::vector<std::vector<double>> at;
    static int cb(QRXmodel* m, void*, int where, void* usr) {
      if (where != QRX_CB_MIP) return 0;
      int kind = 0, depth = 0, intinf = 0;
      double obj = 0, stamp = 0;
      EXPECT_EQ(async_get_node_progress(reinterpret_cast<SolverModel*>(m), &kind, &obj, &depth, &intinf, &stamp), 0);
      static_cast<Seen*>(usr)->at.push_back({double(kind), obj, double(depth), double(intinf), stamp});
      return 0;
    }
  } seen;
  auto progress = [](QRXmodel* m) {
    int kind = 0, depth = 0, intinf = 0;
    double obj = 0, stamp = 0;
    EXPECT_EQ(async_get_node_progress(reinterpret_cast<SolverModel*>(m), &kind, &obj, &depth, &intinf, &stamp), 0);
    return std::vector<double>{double(kind), obj, double(depth), double(intinf), stamp};
  };
  const std::vector<double> none{-1, -1e100, -1, -1, -1};
  EXPECT_EQ(progress(model_), none);
  ASSERT_EQ(QRXsetcallbackfunc(model_, Seen::cb, &seen), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << model_error() << server_->log();
  ASSERT_EQ(seen.at.size(), 2u);
  EXPECT_EQ(seen.at[0], (std::vector<double>{1, -1e100, -1, -1, 1}));
  EXPECT_EQ(seen.at[1], (std::vector<double>{2, 5.5, 3, 7, 2}));
  // The record stays the model's after its call; another model of the environment has none.
  EXPECT_EQ(progress(model_), seen.at[1]);
  server_->script("PUT", kWorker, "sync=true&cmd=3", "[" + answer(reply(3, ints({0, 13, 14}))) + "]");
  QRXmodel* other = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &other, "o", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << error();
  EXPECT_EQ(progress(other), none);
  QRXfreemodel(other);
}

// Environments whose sessions reached the same server address: the last such address;
// sessions on other addresses (two nodes of one manager), or no session, share none.
TEST(DuplicateServer, ComparesSessionAddresses) {
  constexpr int n = 4;
  QRXenv* envs[n] = {};
  ClientSession* sessions[n] = {};
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(QRXemptyenv(&envs[k]), 0);
    if (k == 3) continue;  // a local environment
    ASSERT_EQ(session_create(envs[k], &sessions[k]), 0);
    envs[k]->Remote = sessions[k];
    envs[k]->RemoteRole = 1;
  }
  auto with = [&](std::vector<const char*> urls) {
    for (int k = 0; k < 3; ++k) std::snprintf(sessions[k]->server_url, sizeof sessions[k]->server_url, "%s", urls[k]);
    SolverEnv* list[n];
    for (int k = 0; k < n; ++k) list[k] = envs[k];
    const char* d = client_duplicate_server_name(n, list);
    return std::string(d ? d : "(none)");
  };
  // Same manager, different nodes: the job addresses differ.
  EXPECT_EQ(with({"http://127.0.0.1:61000/n/a", "http://127.0.0.1:61000/n/b", "http://127.0.0.1:61000/n/c"}), "(none)");
  EXPECT_EQ(with({"http://h1:61000", "http://h2:61000", "http://h1:61000"}), "http://h1:61000");
  EXPECT_EQ(with({"http://h1:61000", "http://h2:61000", "http://h2:61000"}), "http://h2:61000");
  EXPECT_EQ(with({"", "", "http://h2:61000"}), "(none)");
  for (int k = 0; k < n; ++k) {
    if (sessions[k]) {
      envs[k]->Remote = nullptr;
      envs[k]->RemoteRole = 0;
      session_release(&sessions[k]);
    }
    QRXfreeenv(envs[k]);
  }
}

// IIS and reset run as jobs: the routine, then the wait for its final reply.
TEST_F(RemoteJobs, IisAndResetAreServerJobs) {
  server_->script("PUT", kWorker, "cmd=4", R"([{"status": 200, "text": ""}])");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(1008, dbl(0.5) + ", " + arr(7, "1, 2, 3, 4, 5, 6"))) + ", " +
                      answer(reply(11, ints({0}))) + ", " + answer(reply(4, ints({0}))) + "]");
  EXPECT_EQ(QRXcomputeIIS(model_), 0) << model_error();
  EXPECT_EQ(QRXreset(model_, 1), 0) << model_error();
  EXPECT_EQ(calls("cmd=11").size(), 1u);
  const auto reset = calls("cmd=4");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_TRUE(has(reset[0], R"("values":[11]},{"type":1,"count":1,"bytes":4,"values":[1]})")) << reset[0];
}

// The relaxation is made on the server; its objective comes back and the local copy
// takes the server's model (routine 46).
TEST_F(RemoteJobs, FeasibilityRelaxationTakesTheServersModel) {
  server_->script("PUT", kWorker, "sync=true&cmd=46", "[" + copy_reply() + "]");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(12, ints({0}))) + ", " +
                      answer(reply(12, dbl(2.5) + ", " + ints({1, 2, 0, 0, 0, 0, 0, 0}))) + ", " + copy_tail() + "]");
  double feasobj = 0;
  ASSERT_EQ(QRXfeasrelax(model_, 0, 0, nullptr, nullptr, nullptr, &feasobj), 0) << model_error() << server_->log();
  EXPECT_EQ(feasobj, 2.5);
  // The local copy holds the server's two columns, one nonzero each.
  int nz = 0;
  EXPECT_EQ(QRXgetvars(model_, &nz, nullptr, nullptr, nullptr, 0, 2), 0) << model_error();
  EXPECT_EQ(nz, 2);
  EXPECT_EQ(calls("sync=true&cmd=46").size(), 1u);
}

// The swap to the server's larger model drops the inputs sized by the old columns and
// whatever was derived from the old data.
TEST_F(RemoteJobs, FeasibilityRelaxationDropsArraysOfTheOldShape) {
  model_->BranchPriority = static_cast<int*>(malloc_calloc(menv_, 1, sizeof(int)));
  ASSERT_NE(model_->BranchPriority, nullptr);
  model_->Fingerprint = 12345u;
  server_->script("PUT", kWorker, "sync=true&cmd=46", "[" + copy_reply() + "]");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(12, ints({0}))) + ", " +
                      answer(reply(12, dbl(2.5) + ", " + ints({1, 2, 0, 0, 0, 0, 0, 0}))) + ", " + copy_tail() + "]");
  double feasobj = 0;
  ASSERT_EQ(QRXfeasrelax(model_, 0, 0, nullptr, nullptr, nullptr, &feasobj), 0) << model_error() << server_->log();
  EXPECT_EQ(model_->Data->NumVars, 2);
  EXPECT_EQ(model_->BranchPriority, nullptr);
  EXPECT_EQ(model_->Fingerprint, 0u);
}

// A copy whose data does not hold together is refused with 10022 and no model: rows
// and Q indices outside the model, and a function constraint whose reply is cut short.
struct BadCopy {
  const char* what;
  const char* vind;
  const char* qrow;
  const char* qcol;
  const char* qval;
  bool short_genconstr;
};

void PrintTo(const BadCopy& c, std::ostream* os) { *os << c.what; }

class RemoteBadCopy : public RemoteJobs, public ::testing::WithParamInterface<BadCopy> {};

std::string copy_with(const BadCopy& c) {
  return answer(reply(46, ints({0, 1, 2, 1}) + ", " + dbl(0.0) + ", " + arr(11, "0, 1") + ", " + arr(7, "1, 1") +
                              ", " + arr(7, c.vind) + ", " + arr(8, "1, 1") + ", " + arr(8, "1, 2") + ", " +
                              arr(8, "0, 0") + ", " + arr(8, "1, 1") + ", " + hex("4349") + ", " + hex("3e") + ", " +
                              arr(8, "1") + ", " + arr(7, c.qrow) + ", " + arr(7, c.qcol) + ", " + arr(8, c.qval)));
}

TEST_P(RemoteBadCopy, IsRefused) {
  const BadCopy& c = GetParam();
  server_->script("PUT", kWorker, "sync=true&cmd=6", "[" + answer(reply(6, ints({0, 21, 22, 1, 2, 0, 0, 0, 0, 0, 0}))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=46", "[" + copy_with(c) + "]");
  // Type 9 (an exponential) stops after its two variables: the decoder reads up to slot 10.
  const std::string tail =
      c.short_genconstr
          ? answer(reply(46, ints({0}) + ", " + arr(7, "") + ", " + arr(7, "") + ", " + arr(7, "") + ", " + arr(8, ""))) +
                ", " + answer(reply(46, ints({1}))) + ", " +
                answer(reply(46, R"({"type": 3, "text": "g"}, )" + ints({9, 0, 1}))) + ", " +
                answer(reply(46, ints({0})))
          : copy_tail();
  server_->script("GET", kWorker, "all=true", "[" + tail + "]");
  QRXmodel* relaxed = nullptr;
  EXPECT_EQ(QRXrelaxmodel(model_, &relaxed), QRX_ERROR_NETWORK) << c.what << server_->log();
  EXPECT_EQ(relaxed, nullptr) << c.what;
  if (relaxed) QRXfreemodel(relaxed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteBadCopy,
    ::testing::Values(BadCopy{"row past the last", "0, 1", "", "", "", false},
                      BadCopy{"negative row", "0, -1", "", "", "", false},
                      BadCopy{"Q column past the last", "0, 0", "0", "2", "1", false},
                      BadCopy{"negative Q row", "0, 0", "-1", "0", "1", false},
                      BadCopy{"function constraint cut short", "0, 0", "", "", "", true}));

// A derived model: routine 6 with its kind, the new ids, and a local copy of its data;
// the server answering "no model" gives none and no error.
TEST_F(RemoteJobs, DerivedModelsComeWithTheirLocalCopy) {
  server_->script("PUT", kWorker, "sync=true&cmd=6",
                  "[" + answer(reply(6, ints({0, 21, 22, 1, 2, 0, 0, 0, 0, 0, 0}))) + ", " +
                      answer(reply(6, ints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=46", "[" + copy_reply() + "]");
  server_->script("GET", kWorker, "all=true", "[" + copy_tail() + "]");
  QRXmodel* relaxed = nullptr;
  ASSERT_EQ(QRXrelaxmodel(model_, &relaxed), 0) << model_error() << server_->log();
  ASSERT_NE(relaxed, nullptr);
  derived_ = relaxed;
  int cols = 0;
  EXPECT_EQ(QRXgetvars(relaxed, &cols, nullptr, nullptr, nullptr, 0, 2), 0);
  EXPECT_EQ(cols, 2);  // the copy's two columns hold one nonzero each
  QRXmodel* none = nullptr;
  EXPECT_EQ(QRXfixmodel(model_, &none), 0);
  EXPECT_EQ(none, nullptr);
  const auto derived = calls("sync=true&cmd=6");
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_TRUE(has(derived[0], R"("values":[11]},{"type":1,"count":1,"bytes":4,"values":[2]})")) << derived[0];
  EXPECT_TRUE(has(derived[1], R"("values":[11]},{"type":1,"count":1,"bytes":4,"values":[1]})")) << derived[1];
  const auto copies = calls("sync=true&cmd=46");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(has(copies[0], R"("values":[21]},{"type":1,"count":1,"bytes":4,"values":[0]})")) << copies[0];
  QRXfreemodel(derived_);
  derived_ = nullptr;
  EXPECT_TRUE(has(server_->log(), R"("routine":5,"nargs":1,"args":[{"type":1,"count":1,"bytes":4,"values":[21]}])"))
      << "routine 5 frees the derived model";
}

// The presolved model is a server job (routine 6, kind 3) whose final reply is
// followed by the new model's ids and counts; its local copy comes as for any derived
// model.
TEST_F(RemoteJobs, PresolveIsAJobHandingOutADerivedModel) {
  server_->script("PUT", kWorker, "cmd=6", R"([{"status": 200, "text": ""}])");
  server_->script("PUT", kWorker, "sync=true&cmd=46", "[" + copy_reply() + "]");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(6, ints({0}))) + ", " +
                      answer(reply(6, ints({0, 31, 32, 1, 2, 0, 0, 0, 0, 0, 0}))) + ", " + copy_tail() + "]");
  QRXmodel* presolved = nullptr;
  ASSERT_EQ(QRXpresolvemodel(model_, &presolved), 0) << model_error() << server_->log();
  ASSERT_NE(presolved, nullptr);
  derived_ = presolved;
  const auto job = calls("cmd=6");
  ASSERT_EQ(job.size(), 1u);
  EXPECT_TRUE(has(job[0], R"("values":[11]},{"type":1,"count":1,"bytes":4,"values":[3]})")) << job[0];
  const auto copies = calls("sync=true&cmd=46");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(has(copies[0], R"("values":[31]})")) << copies[0];
}

// A reply of routine 46 whose arrays do not match its counts is refused with 10022.
TEST_F(RemoteJobs, CopyWithShortArraysIsRefused) {
  server_->script("PUT", kWorker, "sync=true&cmd=6", "[" + answer(reply(6, ints({0, 21, 22, 1, 2, 0, 0, 0, 0, 0, 0}))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=46",
                  "[" + answer(reply(46, ints({0, 1, 2, 1}) + ", " + dbl(0.0) + ", " + arr(11, "0, 1") + ", " +
                                             arr(7, "1, 5") + ", " + arr(7, "0, 0") + ", " + arr(8, "1, 1") + ", " +
                                             arr(8, "1, 2") + ", " + arr(8, "0, 0") + ", " + arr(8, "1, 1") + ", " +
                                             remotetest::hex("4349") + ", " + remotetest::hex("3e") + ", " +
                                             arr(8, "1") + ", " + arr(7, "") + ", " + arr(7, "") + ", " + arr(8, ""))) +
                      "]");
  QRXmodel* copy = nullptr;
  EXPECT_EQ(QRXrelaxmodel(model_, &copy), QRX_ERROR_NETWORK);
  EXPECT_EQ(copy, nullptr);
}

// The server writes the file and streams it into the local one; an unknown suffix is
// refused here without a routine call.
TEST_F(RemoteJobs, WriteStreamsTheServersFile) {
  const std::string path = ::testing::TempDir() + "remote_write_test.lp";
  server_->script("PUT", kWorker, "sync=true&cmd=10", "[" + answer(reply(10, ints({0}))) + "]");
  server_->script("GET", kWorker, "stream=true",
                  R"([{"status": 200, "stream": [{"text": "Minimize\n"}, {"text": " x\nEnd\n", "deflate": true}]}])");
  server_->script("GET", kWorker, "all=true", "[" + answer(reply(10, ints({0}))) + "]");
  ASSERT_EQ(QRXwrite(model_, path.c_str()), 0) << model_error() << server_->log();
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(std::string(buf, n), "Minimize\n x\nEnd\n");
  const auto w = calls("sync=true&cmd=10");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(has(w[0], "remote_write_test.lp")) << w[0];

  EXPECT_EQ(QRXwrite(model_, "model.unknownsuffix"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(model_error(), "Unknown file type for file 'model.unknownsuffix'");
  EXPECT_EQ(calls("sync=true&cmd=10").size(), 1u);
}

// The distributed-MIP and tuning rows against scripted replies: what each sends, and
// what it hands back from the checked slots.
TEST_F(RemoteJobs, DistributedRowsCarryTheirValues) {
  two_vars();
  server_->script("PUT", kWorker, "sync=true&cmd=43",
                  "[" + answer(reply(43, ints({0, 2}) + R"(, {"type": 6, "hex": "0102030405"}, )" + dbl(-4.5))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=47",
                  "[" + answer(reply(47, ints({0, 2}) + ", " + arr(7, "0, 1, 3") + ", " + arr(7, "0, 0, 1") + ", " +
                                             arr(8, "1, 2, 3") + R"(, {"type": 6, "hex": "3c3e"}, )" + arr(8, "4, 5") +
                                             ", " + arr(7, "7, 8") + ", " + arr(7, "9, 10"))) +
                      ", " + answer(reply(47, ints({0, 2}) + ", " + arr(7, "0, 1, 9") + ", " + arr(7, "0") + ", " +
                                                 arr(8, "1") + R"(, {"type": 6, "hex": "3c3e"}, )" + arr(8, "4, 5") +
                                                 ", " + arr(7, "7, 8") + ", " + arr(7, "9, 10"))) +
                      "]");
  server_->script("PUT", kWorker, "sync=true&cmd=52", "[" + answer(reply(52, ints({0}))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=54", "[" + answer(reply(54, ints({0}) + ", " + dbl(17.0))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=55", "[" + answer(reply(55, ints({0, 2}))) + "]");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(55, ints({0}) + R"(, {"type": 6, "hex": "aa"})")) + ", " +
                      answer(reply(55, ints({0}) + R"(, {"type": 6, "hex": "bbcc"})")) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=36",
                  "[" + answer(reply(36, ints({0}) + ", " + arr(8, "1, 2, 3") + ", " + arr(8, "2"))) + "]");
  server_->script("PUT", kWorker, "sync=true&cmd=37",
                  "[" + answer(reply(37, ints({0, 4}) + R"(, {"type": 3, "text": "trial log"})")) + "]");

  // Blocks handed out are the model environment's tracked memory.
  auto release = [&](void* p) { malloc_free(menv_, p); };
  int taken = 0;
  double bound = 0;
  ClientBlock nodes;
  ASSERT_EQ(client_fetch_nodes(model_, 5, &taken, &nodes, &bound), 0) << model_error();
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(bound, -4.5);
  ASSERT_EQ(nodes.bytes, 5);
  EXPECT_EQ(static_cast<const unsigned char*>(nodes.data)[4], 5);
  release(nodes.data);

  ClientCuts cuts;
  ASSERT_EQ(client_fetch_cuts(model_, &cuts), 0) << model_error();
  ASSERT_EQ(cuts.count, 2);
  EXPECT_EQ(cuts.beg[2], 3);
  EXPECT_EQ(cuts.val[2], 3.0);
  EXPECT_EQ(cuts.sense[1], '>');
  EXPECT_EQ(cuts.extra1[1], 10);
  EXPECT_EQ(client_store_cuts(model_, cuts), 0) << model_error();
  for (void* p : {static_cast<void*>(cuts.beg), static_cast<void*>(cuts.ind), static_cast<void*>(cuts.val),
                  static_cast<void*>(cuts.sense), static_cast<void*>(cuts.rhs), static_cast<void*>(cuts.extra0),
                  static_cast<void*>(cuts.extra1)})
    release(p);
  // Starts that run past the indices sent: refused.
  EXPECT_EQ(client_fetch_cuts(model_, &cuts), QRX_ERROR_NETWORK);
  EXPECT_EQ(cuts.beg, nullptr);

  int below = 0;
  EXPECT_EQ(client_count_nodes_below(model_, 3.0, &below), 0);
  EXPECT_EQ(below, 17);
  int n = 0;
  ClientBlock* active = nullptr;
  ASSERT_EQ(client_fetch_active_nodes(model_, &n, &active), 0) << model_error();
  ASSERT_EQ(n, 2);
  EXPECT_EQ(active[1].bytes, 2);
  release(active[0].data);
  release(active[1].data);
  release(active);

  double params[3] = {}, tuned[4] = {};
  int ntuned = 0;
  EXPECT_EQ(client_get_tune_result(model_, 1, params, 3, tuned, 4, &ntuned), 0) << model_error();
  EXPECT_EQ(params[2], 3.0);
  EXPECT_EQ(ntuned, 1);
  int results = 0;
  ClientBlock text;
  ASSERT_EQ(client_get_tune_log(model_, 1, &results, &text), 0) << model_error();
  EXPECT_EQ(results, 4);
  EXPECT_STREQ(static_cast<const char*>(text.data), "trial log");
  release(text.data);

  const auto stored = calls("sync=true&cmd=52");
  ASSERT_EQ(stored.size(), 1u);
  // Model, count, starts (c + 1), indices, coefficients, senses, right-hand sides, two per-cut arrays.
  EXPECT_TRUE(has(stored[0], R"("routine":52,"nargs":9)")) << stored[0];
  EXPECT_TRUE(has(stored[0], R"({"type":7,"count":3,"bytes":12,"values":[0,1,3]})")) << stored[0];
  const auto fetched = calls("sync=true&cmd=43");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(has(fetched[0], R"("values":[11]},{"type":1,"count":1,"bytes":4,"values":[5]})")) << fetched[0];
}

}  // namespace
