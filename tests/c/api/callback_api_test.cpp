// The callback calls through the public header: registration and queries of user and
// log callbacks, what-code information, an environment-level callback's MESSAGE
// calls, and the checks of the callback-data handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

class CallbackApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
};

int noop(QRXmodel*, void*, int, void*) { return 0; }
int log_noop(char*, void*) { return 0; }

TEST_F(CallbackApi, WhatInfo) {
  struct Case {
    int what, rc, type, array;
  };
  for (const Case c : {Case{4001, 0, 2, 1}, Case{6001, 0, 3, 0}, Case{2004, 0, 1, 0}, Case{5002, 0, 2, 1},
                       Case{3500, 0, 2, 0}, Case{3507, 0, 2, 0}, Case{9006, 0, 1, 0}, Case{1005, 10011, -1, -1},
                       Case{8004, 10011, -1, -1}, Case{4500, 10011, -1, -1}, Case{-1, 10011, -1, -1}}) {
    int type = -1, array = -1;
    EXPECT_EQ(QRXgetcbwhatinfo(nullptr, c.what, &type, &array), c.rc) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(array, c.array) << c.what;
  }
}

TEST_F(CallbackApi, RegistrationAndQueries) {
  QRXcallback got = &noop;
  ASSERT_EQ(QRXgetcallbackfunc(model_, &got), 0);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(QRXsetcallbackfunc(model_, noop, nullptr), 0);
  ASSERT_EQ(QRXgetcallbackfunc(model_, &got), 0);
  EXPECT_EQ(got, &noop);
  EXPECT_EQ(QRXgetcallbackfunc(model_, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Unable to query callback function");
  ASSERT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
  ASSERT_EQ(QRXgetcallbackfunc(model_, &got), 0);
  EXPECT_EQ(got, nullptr);

  ASSERT_EQ(QRXsetcallbackfuncenv(env_, noop, nullptr), 0);
  ASSERT_EQ(QRXgetcallbackfuncenv(env_, &got), 0);
  EXPECT_EQ(got, &noop);
  EXPECT_EQ(QRXgetcallbackfuncenv(env_, nullptr), QRX_ERROR_NULL_ARGUMENT);

  int data = 0;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, log_noop, &data), 0);
  QRXlogcallback lcb = nullptr;
  void* ldata = nullptr;
  ASSERT_EQ(QRXgetlogcallbackfuncenv(env_, &lcb, &ldata), 0);
  EXPECT_EQ(lcb, &log_noop);
  EXPECT_EQ(ldata, &data);
  EXPECT_EQ(QRXgetlogcallbackfuncenv(env_, nullptr, nullptr), 0);
  EXPECT_EQ(QRXsetlogcallbackfunc(model_, log_noop, &data), 0);
  ASSERT_EQ(QRXgetlogcallbackfuncenv(QRXgetenv(model_), &lcb, &ldata), 0);
  EXPECT_EQ(lcb, &log_noop);

  EXPECT_EQ(QRXsetcallbackfunc(nullptr, noop, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXsetcallbackfuncenv(nullptr, noop, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXgetcallbackfunc(nullptr, &got), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXsetlogcallbackfunc(nullptr, log_noop, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXgetlogcallbackfuncenv(nullptr, &lcb, &ldata), QRX_ERROR_NULL_ARGUMENT);
}

// With SolFiles set and no callback of the user's, the optimize installs one of its
// own, which stays (and whose calls are not counted in a summary line).
TEST_F(CallbackApi, SolFilesLeavesTheLibrarysCallbackInstalled) {
  QRXenv* menv = QRXgetenv(model_);
  ASSERT_EQ(QRXsetstrparam(menv, "SolFiles", "unused"), 0);
  QRXoptimize(model_);  // the LP road may not be in this build: the result does not matter
  QRXcallback got = nullptr;
  ASSERT_EQ(QRXgetcallbackfunc(model_, &got), 0);
  EXPECT_NE(got, nullptr);
}

struct EnvLevel {
  std::vector<std::string> lines;
  std::vector<bool> model_null;
  int runtime_rc = 0, action_rc = 0, spx_rc = 0;
  static int fn(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* e = static_cast<EnvLevel*>(usr);
    EXPECT_EQ(where, QRX_CB_MESSAGE);
    char* msg = nullptr;
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MSG_STRING, &msg), 0);
    e->lines.emplace_back(msg);
    e->model_null.push_back(model == nullptr);
    double v = 0;
    e->runtime_rc = QRXcbget(cbdata, where, QRX_CB_RUNTIME, &v);
    e->spx_rc = QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &v);
    e->action_rc = QRXcbsetparam(cbdata, "TimeLimit", "1");
    return 0;
  }
};

// A callback on an environment alone gets that environment's log lines as MESSAGE
// calls without a model; it has no clock and may not act.
TEST_F(CallbackApi, EnvironmentLevelCallbackGetsMessages) {
  EnvLevel e;
  ASSERT_EQ(QRXsetcallbackfuncenv(env_, EnvLevel::fn, &e), 0);
  ASSERT_EQ(QRXmsg(env_, "one\ntwo\n"), 0);
  EXPECT_EQ(e.lines, (std::vector<std::string>{"one\n", "two\n"}));
  EXPECT_EQ(e.model_null, (std::vector<bool>{true, true}));
  EXPECT_EQ(e.runtime_rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(e.spx_rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(e.action_rc, QRX_ERROR_CALLBACK);
}

TEST_F(CallbackApi, CallbackDataIsChecked) {
  double v = 0;
  EXPECT_EQ(QRXcbget(nullptr, 0, QRX_CB_RUNTIME, &v), QRX_ERROR_CALLBACK);
  unsigned char junk[4096] = {};
  EXPECT_EQ(QRXcbget(junk, 0, QRX_CB_RUNTIME, &v), QRX_ERROR_CALLBACK);
  double x[2] = {0, 0};
  double obj = 0;
  int ind[] = {0};
  EXPECT_EQ(QRXcbsolution(nullptr, x, &obj), QRX_ERROR_CALLBACK);
  EXPECT_EQ(obj, 1e100);
  EXPECT_EQ(QRXcbcut(junk, 1, ind, x, '<', 0), QRX_ERROR_CALLBACK);
  EXPECT_EQ(QRXcblazy(nullptr, 1, ind, x, '<', 0), QRX_ERROR_CALLBACK);
  EXPECT_EQ(QRXcbsetparam(junk, "Cutoff", "1"), QRX_ERROR_CALLBACK);

  // A valid handle with no room for the answer.
  struct Grab {
    int rc = 0;
    static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
      static_cast<Grab*>(usr)->rc = QRXcbget(cbdata, where, QRX_CB_MSG_STRING, nullptr);
      return 0;
    }
  } grab;
  ASSERT_EQ(QRXsetcallbackfuncenv(env_, Grab::fn, &grab), 0);
  ASSERT_EQ(QRXmsg(env_, "x\n"), 0);
  EXPECT_EQ(grab.rc, QRX_ERROR_NULL_ARGUMENT);
}

}  // namespace
