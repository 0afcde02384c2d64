// The report function and the callback state: the POLLING skip, the termination
// rule, the polling hook, nested reports, the error text kept across a user call,
// statistics, RUNTIME and WORK, and inheritance by a sub-model's environment.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/misc_model.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/querycb.h"
#include "solve_fixture.h"

namespace {

struct Calls {
  std::vector<int> wheres;
  std::vector<QRXmodel*> models;
  std::vector<void*> cbdata;
  std::function<int(QRXmodel*, void*, int)> body;
  static int fn(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* c = static_cast<Calls*>(usr);
    c->wheres.push_back(where);
    c->models.push_back(model);
    c->cbdata.push_back(cbdata);
    return c->body ? c->body(model, cbdata, where) : 0;
  }
};

class CallbackInvoke : public SolveTest {
 protected:
  void SetUp() override {
    SolveTest::SetUp();
    load();
    ASSERT_EQ(QRXsetcallbackfunc(model_, Calls::fn, &calls_), 0);
  }
  int report(int where, const CbReport* r = nullptr, const double* work = nullptr) {
    return querycb_invoke(menv(), r, where, work);
  }
  void pause() { misc_sleep_us(2000); }
  Calls calls_;
};

// A poll within 0.001 s of the last user call, of any where code, costs nothing;
// after a pause it reaches the user.
TEST_F(CallbackInvoke, PollingWithinAMillisecondOfTheLastCallIsSkipped) {
  EXPECT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(report(kCbPolling), 0);
  EXPECT_EQ(calls_.wheres, (std::vector<int>{kCbSimplex}));
  pause();
  EXPECT_EQ(report(kCbPolling), 0);
  EXPECT_EQ(report(kCbPolling), 0);
  EXPECT_EQ(report(kCbSimplex), 0);  // other where codes are never skipped
  pause();
  EXPECT_EQ(report(kCbPolling), 0);
  EXPECT_EQ(calls_.wheres, (std::vector<int>{kCbSimplex, kCbPolling, kCbSimplex, kCbPolling}));
  EXPECT_EQ(calls_.models.back(), model_);
}

// Once termination is asked only MIPSOL and MESSAGE calls go ahead.
TEST_F(CallbackInvoke, AfterTerminateOnlyMipsolAndMessageCome) {
  QRXterminate(model_);
  struct Case {
    int where;
    bool called;
  };
  for (const Case c : {Case{kCbPolling, false}, Case{kCbPresolve, false}, Case{kCbSimplex, false},
                       Case{kCbMip, false}, Case{kCbMipSol, true}, Case{kCbMipNode, false},
                       Case{kCbMessage, true}, Case{kCbBarrier, false}, Case{kCbIis, false}}) {
    calls_.wheres.clear();
    pause();
    EXPECT_EQ(report(c.where), 0);
    EXPECT_EQ(calls_.wheres.size(), c.called ? 1u : 0u) << c.where;
  }
}

struct Hook {
  int calls = 0;
  int where_seen = -1;
  int state_where = -1;
  int in_callback = -1;
  static int fn(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* h = static_cast<Hook*>(usr);
    ++h->calls;
    h->where_seen = where;
    h->state_where = cbdata ? static_cast<CallbackState*>(cbdata)->where : -2;
    h->in_callback = querycb_model_in_callback(model);
    return 0;
  }
};

// The polling hook runs when the user callback is not called: with no callback at
// all, or when a terminate flag it points to (a parent's) stops the user callback
// while its own flag is clear; with its own flag set the hook is not live.
TEST_F(CallbackInvoke, PollingHookStandsInWhenTheUserCallbackIsNotCalled) {
  Hook hook;
  SolverEnv* env = menv();
  ASSERT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
  env->PollFunc = Hook::fn;
  env->PollModel = model_;
  env->PollData = &hook;
  env->CbState->where = kCbSimplex;
  EXPECT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.where_seen, kCbPolling);
  EXPECT_EQ(hook.state_where, kCbPolling);  // the hook model's state says POLLING for the call
  EXPECT_EQ(env->CbState->where, kCbSimplex);
  EXPECT_EQ(hook.in_callback, 1);
  EXPECT_EQ(querycb_model_in_callback(model_), 0);

  ASSERT_EQ(querycb_set_callback(env, model_, Calls::fn, Hook::fn, &calls_, 0), 0);
  int parent_flag = 1;
  env->TerminateFlags[1] = &parent_flag;
  EXPECT_EQ(report(kCbSimplex), 0);
  EXPECT_TRUE(calls_.wheres.empty());
  EXPECT_EQ(hook.calls, 2);
  env->TerminateOwn = 1;
  EXPECT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(hook.calls, 2);
  env->TerminateOwn = 0;
  env->TerminateFlags[1] = &env->TerminateOwn;
}

// A log line printed inside a SIMPLEX call is a nested MESSAGE report; the outer call
// still answers its own queries afterwards.
TEST_F(CallbackInvoke, NestedReportLeavesTheOuterCallIntact) {
  std::vector<std::string> inner;
  double before = -1, after = -1;
  calls_.body = [&](QRXmodel*, void* cbdata, int where) {
    if (where == kCbMessage) {
      char* msg = nullptr;
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MSG_STRING, &msg), 0);
      inner.emplace_back(msg);
      return 0;
    }
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &before), 0);
    EXPECT_EQ(QRXmsg(menv(), "from the callback\n"), 0);
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &after), 0);
    return 0;
  };
  CbSimplexProgress p{};
  p.iters = 17;
  p.sense = 1;
  ASSERT_EQ(querycb_simplex(model_, p, nullptr), 0);
  EXPECT_EQ(inner, (std::vector<std::string>{"from the callback\n"}));
  EXPECT_EQ(before, 17.0);
  EXPECT_EQ(after, 17.0);
  EXPECT_EQ(menv()->CbState->solving, nullptr);  // lent for the report only
}

// Library calls inside the callback start without an error; the solve's text is
// back after a call that returned 0.
TEST_F(CallbackInvoke, ErrorTextIsKeptAcrossAUserCall) {
  std::string inside = "unset";
  calls_.body = [&](QRXmodel* model, void*, int) {
    inside = QRXgeterrormsg(menv());
    int v = 0;
    EXPECT_EQ(QRXgetintattr(model, "NoSuchAttribute", &v), QRX_ERROR_UNKNOWN_ATTRIBUTE);
    return 0;
  };
  errors_printf(menv(), QRX_ERROR_DATA_NOT_AVAILABLE, 1, "the solve's own text");
  ASSERT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(inside, "");
  EXPECT_STREQ(QRXgeterrormsg(menv()), "the solve's own text");
}

// NULL removes the callback and keeps the state; installing again resets the count;
// an internal callback is not counted.
TEST_F(CallbackInvoke, StatisticsAcrossInstallations) {
  CallbackState* st = menv()->CbState;
  ASSERT_EQ(report(kCbSimplex), 0);
  ASSERT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(st->calls, 2.0);
  EXPECT_GE(st->time_in_cb, 0.0);
  ASSERT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
  EXPECT_EQ(menv()->CbState, st);
  EXPECT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(calls_.wheres.size(), 2u);
  ASSERT_EQ(QRXsetcallbackfunc(model_, Calls::fn, &calls_), 0);
  EXPECT_EQ(st->calls, 0.0);
  ASSERT_EQ(querycb_set_callback(menv(), model_, Calls::fn, nullptr, &calls_, 1), 0);
  ASSERT_EQ(report(kCbSimplex), 0);
  EXPECT_EQ(calls_.wheres.size(), 3u);
  EXPECT_EQ(st->calls, 0.0);
}

// RUNTIME and WORK answer at every where code (POLLING included), counted from the
// start of the solve; WORK is the highest work reported / 1e9; a work report raises
// it without calling the user.
TEST_F(CallbackInvoke, RuntimeAndWorkAtEveryWhereCode) {
  misc_optimize_begin(model_, nullptr);
  double runtime = -1, work = -1, other = 0;
  int other_rc = 0;
  calls_.body = [&](QRXmodel*, void* cbdata, int where) {
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_RUNTIME, &runtime), 0);
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_WORK, &work), 0);
    other_rc = QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &other);
    return 0;
  };
  double w = 3e9;
  ASSERT_EQ(report(kCbWorkReport, nullptr, &w), 0);
  EXPECT_TRUE(calls_.wheres.empty());
  w = 1e9;  // lower: the value stays at the highest
  pause();
  ASSERT_EQ(report(kCbPolling, nullptr, &w), 0);
  ASSERT_EQ(calls_.wheres.size(), 1u);
  EXPECT_GT(runtime, 0.0);
  EXPECT_EQ(work, 3.0);
  EXPECT_EQ(other_rc, QRX_ERROR_CALLBACK);
  misc_optimize_end(model_, nullptr);
}

// A sub-model's environment inherits the log callback and the user callback; its
// reports reach the user with the root model and the user's data, and its work
// raises the parent's value. Without a user callback the polling hook is passed on.
TEST_F(CallbackInvoke, SubModelEnvironmentInherits) {
  QRXmodel* sub = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &sub, "sub", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  sub->Root = model_;
  ASSERT_EQ(querycb_inherit_callbacks(menv(), sub->Env, sub), 0);
  EXPECT_EQ(sub->Env->LogCallback, menv()->LogCallback);
  EXPECT_EQ(sub->Env->LogCallbackData, menv()->LogCallbackData);
  ASSERT_NE(sub->Env->CbState, nullptr);
  EXPECT_EQ(sub->Env->CbState->parent, menv()->CbState);
  const double w = 5e9;
  ASSERT_EQ(querycb_invoke(sub->Env, nullptr, kCbSimplex, &w), 0);
  ASSERT_EQ(calls_.models.size(), 1u);
  EXPECT_EQ(calls_.models[0], model_);
  EXPECT_EQ(calls_.cbdata[0], sub->Env->CbState);
  EXPECT_EQ(menv()->CbState->work, 5e9);

  QRXmodel* other = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &other, "other", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  Hook hook;
  ASSERT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
  menv()->PollFunc = Hook::fn;
  menv()->PollModel = model_;
  menv()->PollData = &hook;
  ASSERT_EQ(querycb_inherit_callbacks(menv(), other->Env, other), 0);
  EXPECT_EQ(other->Env->UserCallback, nullptr);
  EXPECT_EQ(other->Env->PollFunc, &Hook::fn);
  EXPECT_EQ(other->Env->PollModel, model_);
  ASSERT_EQ(querycb_invoke(other->Env, nullptr, kCbPolling), 0);
  EXPECT_EQ(hook.calls, 1);
  sub->Root = sub;
  QRXfreemodel(other);
  QRXfreemodel(sub);
}

}  // namespace
