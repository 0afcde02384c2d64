// The callback calls through the public header: registration and queries of user and
// log callbacks, what-code information, an environment-level callback's MESSAGE
// calls, callbacks that models made later take from their environment, and the
// checks of the callback-data handle.
#include <gtest/gtest.h>

#include <cstdio>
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

struct Heard {
  std::vector<std::string> lines, log_lines;
  std::vector<QRXmodel*> models;
  static int fn(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* h = static_cast<Heard*>(usr);
    if (where != QRX_CB_MESSAGE) return 0;
    char* msg = nullptr;
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MSG_STRING, &msg), 0);
    h->lines.emplace_back(msg ? msg : "");
    h->models.push_back(model);
    return 0;
  }
  static int log(char* msg, void* usr) {
    static_cast<Heard*>(usr)->log_lines.emplace_back(msg);
    return 0;
  }
};

// Models made from an environment after its callbacks were set take them on: the
// user callback (handed the new model) and the log callback. A model made before
// keeps none, and later changes on the environment reach no existing model.
TEST_F(CallbackApi, ModelsMadeLaterInheritTheEnvironmentsCallbacks) {
  Heard heard, env_log;
  ASSERT_EQ(QRXsetcallbackfuncenv(env_, Heard::fn, &heard), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, Heard::log, &env_log), 0);
  const std::string mps = ::testing::TempDir() + "callback_inherit.mps";
  {
    std::FILE* f = std::fopen(mps.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("NAME r\nROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\n", f);
    std::fclose(f);
  }
  struct Maker {
    const char* name;
    int (*make)(QRXenv*, QRXmodel**, const char*);
  };
  const Maker makers[] = {
      {"QRXnewmodel",
       [](QRXenv* e, QRXmodel** m, const char*) {
         return QRXnewmodel(e, m, "n", 1, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"QRXloadmodel",
       [](QRXenv* e, QRXmodel** m, const char*) {
         int beg[] = {0}, len[] = {0}, ind[] = {0};
         double val[] = {0};
         return QRXloadmodel(e, m, "l", 1, 0, 1, 0, nullptr, nullptr, nullptr, beg, len, ind, val, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
       }},
      {"QRXreadmodel", [](QRXenv* e, QRXmodel** m, const char* path) { return QRXreadmodel(e, path, m); }},
  };
  for (const Maker& mk : makers) {
    heard = Heard{};
    env_log = Heard{};
    QRXmodel* m = nullptr;
    ASSERT_EQ(mk.make(env_, &m, mps.c_str()), 0) << mk.name;
    QRXcallback got = nullptr;
    ASSERT_EQ(QRXgetcallbackfunc(m, &got), 0);
    EXPECT_EQ(got, &Heard::fn) << mk.name;
    QRXlogcallback lcb = nullptr;
    void* ldata = nullptr;
    ASSERT_EQ(QRXgetlogcallbackfuncenv(QRXgetenv(m), &lcb, &ldata), 0);
    EXPECT_EQ(lcb, &Heard::log) << mk.name;
    EXPECT_EQ(ldata, &env_log) << mk.name;
    heard = Heard{};
    env_log = Heard{};
    ASSERT_EQ(QRXmsg(QRXgetenv(m), "from the model\n"), 0);
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"from the model\n"})) << mk.name;
    EXPECT_EQ(heard.models, (std::vector<QRXmodel*>{m})) << mk.name;
    EXPECT_EQ(env_log.log_lines, (std::vector<std::string>{"from the model\n"})) << mk.name;
    QRXfreemodel(m);
  }
  std::remove(mps.c_str());

  QRXcallback got = &noop;
  ASSERT_EQ(QRXgetcallbackfunc(model_, &got), 0);
  EXPECT_EQ(got, nullptr);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &m, "n", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetcallbackfuncenv(env_, nullptr, nullptr), 0);
  ASSERT_EQ(QRXgetcallbackfunc(m, &got), 0);
  EXPECT_EQ(got, &Heard::fn);
  QRXfreemodel(m);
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

// A MESSAGE call of the model's own callback, made by a line on its log: the handle
// for the calls that need the data of a callback in progress.
struct OnMessage {
  int (*act)(QRXmodel* model, void* cbdata) = nullptr;
  int rc = -1;
  static int fn(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* self = static_cast<OnMessage*>(usr);
    if (where == QRX_CB_MESSAGE && self->rc == -1) self->rc = self->act(model, cbdata);
    return 0;
  }
  int run(QRXmodel* model) {
    rc = -1;
    if (QRXsetcallbackfunc(model, fn, this) != 0) return -2;
    QRXmsg(QRXgetenv(model), "line\n");
    QRXsetcallbackfunc(model, nullptr, nullptr);
    return rc;
  }
};

TEST_F(CallbackApi, StopOneObjectiveChecksTheModelAndItsCallbackData) {
  unsigned char junk[4096] = {};
  EXPECT_EQ(QRXcbstoponemultiobj(nullptr, nullptr, 0), QRX_ERROR_CALLBACK);
  EXPECT_EQ(QRXcbstoponemultiobj(model_, junk, 0), QRX_ERROR_CALLBACK);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Model doesn't match cbdata");
  // A model with one objective has no objective to stop, inside a callback or not.
  EXPECT_EQ(QRXcbstoponemultiobj(model_, nullptr, -1), QRX_ERROR_CALLBACK);
  OnMessage own;
  own.act = [](QRXmodel* m, void* cbdata) { return QRXcbstoponemultiobj(m, cbdata, -1); };
  EXPECT_EQ(own.run(model_), QRX_ERROR_CALLBACK);

  QRXmodel* multi = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &multi, "multi", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1.0, 2.0};
  ASSERT_EQ(QRXsetobjectiven(multi, 1, 0, 1.0, 0.0, 0.0, "second", 0.0, 2, ind, val), 0);
  ASSERT_EQ(QRXupdatemodel(multi), 0);
  // Past the checks, a model that is not being solved has no stage to stop; the data of
  // another model is refused first.
  EXPECT_EQ(QRXcbstoponemultiobj(multi, nullptr, -1), 0);
  EXPECT_EQ(own.run(multi), 0);
  static QRXmodel* other;
  other = model_;
  OnMessage foreign;
  foreign.act = [](QRXmodel*, void* cbdata) { return QRXcbstoponemultiobj(other, cbdata, 0); };
  EXPECT_EQ(foreign.run(multi), QRX_ERROR_CALLBACK);
  QRXfreemodel(multi);
}

TEST_F(CallbackApi, ComputeIisAppliesChangesAndReportsItsRuntime) {
  struct Lines {
    std::string text;
    static int log(char* msg, void* usr) {
      static_cast<Lines*>(usr)->text += msg;
      return 0;
    }
  } lines;
  ASSERT_EQ(QRXsetlogcallbackfunc(model_, Lines::log, &lines), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "z"), 0);
  EXPECT_EQ(QRXcomputeIIS(nullptr), QRX_ERROR_NULL_ARGUMENT);
  // The model is feasible: the computation fails, and its run-time line still closes it.
  EXPECT_EQ(QRXcomputeIIS(model_), QRX_ERROR_IIS_NOT_INFEASIBLE);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Cannot compute IIS on a feasible model");
  EXPECT_NE(lines.text.find("IIS runtime: "), std::string::npos);
  EXPECT_NE(lines.text.find(" work units)\n"), std::string::npos);
  int n = 0;
  ASSERT_EQ(QRXgetintattr(model_, "NumVars", &n), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(CallbackApi, ComputeIisRefusesAModelThatIsBeingSolved) {
  struct Inside {
    int rc = -1;
    static int fn(QRXmodel* model, void*, int, void* usr) {
      auto* self = static_cast<Inside*>(usr);
      if (self->rc == -1) {
        self->rc = -2;  // the IIS entry logs: no second try from its own lines
        self->rc = QRXcomputeIIS(model);
      }
      return 0;
    }
  } inside;
  ASSERT_EQ(QRXsetcallbackfunc(model_, Inside::fn, &inside), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(inside.rc, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
}

}  // namespace
