// User callbacks around an LP solve: a double of the LP entry behaves like a small
// simplex run (it fills the progress record, reports SIMPLEX at each check point,
// polls like a factorization, asks the limit check after each report), and a
// recording callback watches what reaches it through QRXoptimize.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/querycb.h"
#include "solve_fixture.h"

namespace {

// A scripted simplex run of `iters` iterations towards objective `opt` (in the
// user's sense). At each check point: the SIMPLEX report (a nonzero result is
// returned at once), the limit check (its status ends the run), then the iteration,
// with the two polls of a refactorization every second iteration.
struct ScriptedSimplex {
  int iters = 4;
  double opt = 1.0;
  bool poll_first = true;  // one poll after a pause, before the first iteration

  int run(SolverModel* model, WorkTimer* timer) const {
    SolverEnv* env = model->Env;
    const int sense = model->Data->ObjSense;
    const double min_opt = sense * opt;  // the simplex works in minimisation terms
    if (poll_first) {
      misc_sleep_us(3000);
      if (int rc = querycb_invoke(env, nullptr, kCbPolling); rc != 0) return rc;
    }
    CbSimplexProgress p{};
    p.sense = sense;
    double work = 0.0;
    for (int k = 0;; ++k) {
      p.iters = k;
      p.objval = min_opt - (iters - k);  // rises to the optimum (dual simplex)
      p.priminf = iters - k;
      p.dualinf = 0.0;
      p.perturb_state = k < iters ? 2 : 0;
      p.perturb_held = 1;
      work += 1000.0;
      if (int rc = querycb_simplex(model, p, &work); rc != 0) return rc;
      if (int st = misc_check_limits(env, timer); st != 0) {
        model->Status = st;
        model->Stats->IterCount = p.iters;
        return 0;
      }
      if (k == iters) break;
      if (k % 2 == 1) {
        if (int rc = querycb_invoke(env, nullptr, kCbPolling, &work); rc != 0) return rc;
        if (int rc = querycb_invoke(env, nullptr, kCbPolling, &work); rc != 0) return rc;
      }
    }
    model->Status = kStatusOptimal;
    model->Stats->IterCount = p.iters;
    model->Stats->ObjVal = p.sense * p.objval;
    return 0;
  }
};

struct Seen {
  int where = -1;
  double itrcnt = -1, objval = 0, priminf = -1, dualinf = -1;
  int ispert = -1;
  std::string msg;
  bool model_given = false;
};

struct Recorder {
  std::vector<Seen> calls;
  int terminate_at = -1;  // SIMPLEX call (0-based) that asks the solve to stop
  int fail_at = -1;       // SIMPLEX call that returns an error code
  int simplex_calls = 0;

  static int fn(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* r = static_cast<Recorder*>(usr);
    Seen s;
    s.where = where;
    s.model_given = model != nullptr;
    if (where == QRX_CB_MESSAGE) {
      char* msg = nullptr;
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MSG_STRING, &msg), 0);
      s.msg = msg;
    } else if (where == QRX_CB_SIMPLEX) {
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &s.itrcnt), 0);
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_OBJVAL, &s.objval), 0);
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_PRIMINF, &s.priminf), 0);
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_DUALINF, &s.dualinf), 0);
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_ISPERT, &s.ispert), 0);
      double best = 0;
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MIP_OBJBST, &best), QRX_ERROR_CALLBACK);
      const int k = r->simplex_calls++;
      if (k == r->terminate_at) QRXterminate(model);
      if (k == r->fail_at) {
        r->calls.push_back(s);
        return 10011;
      }
    }
    r->calls.push_back(s);
    return 0;
  }
  std::vector<int> wheres_but_messages() const {
    std::vector<int> w;
    for (const Seen& s : calls)
      if (s.where != QRX_CB_MESSAGE) w.push_back(s.where);
    return w;
  }
  const Seen& last_simplex() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->where == QRX_CB_SIMPLEX) return *it;
    static const Seen none;
    return none;
  }
};

class CallbackLp : public SolveTest {
 protected:
  void solve_with(const ScriptedSimplex& run) {
    doubles().lp = [run](SolverModel* m, WorkTimer* t) { return run.run(m, t); };
    ASSERT_EQ(QRXsetcallbackfunc(model_, Recorder::fn, &rec_), 0);
  }
  Recorder rec_;
};

// Every log line comes as a MESSAGE call, in order; the simplex reports once per
// check point; of the polls only the one after a pause reaches the user, the others
// come within 0.001 s of the last call. The closing line counts every call before it.
TEST_F(CallbackLp, WhereCodeSequenceOfAnLpSolve) {
  load();
  solve_with(ScriptedSimplex{});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(rec_.wheres_but_messages(), (std::vector<int>{QRX_CB_POLLING, 2, 2, 2, 2, 2}));
  std::vector<std::string> messages;
  for (const Seen& s : rec_.calls) {
    EXPECT_TRUE(s.model_given) << s.where;
    if (s.where == QRX_CB_MESSAGE) messages.push_back(s.msg);
  }
  EXPECT_EQ(messages, lines_);
  ASSERT_GE(rec_.calls.size(), 2u);
  EXPECT_EQ(rec_.calls.front().where, QRX_CB_MESSAGE);
  EXPECT_EQ(rec_.calls.back().where, QRX_CB_MESSAGE);
  char closing[100];
  std::snprintf(closing, sizeof closing, "User-callback calls %d, time in user-callback ",
                static_cast<int>(rec_.calls.size()) - 1);
  EXPECT_EQ(lines_.back().rfind(closing, 0), 0u) << lines_.back();
}

// At the last SIMPLEX call the progress queries give the final iteration count and
// the optimum in the user's sense: 1 for min x + 2y over x + y >= 1, 30 for max at
// the upper bounds 10.
TEST_F(CallbackLp, SimplexAnswersAtTheLastCallMatchTheFinalAttributes) {
  for (const auto& [sense, opt] : {std::pair{1, 1.0}, std::pair{-1, 30.0}}) {
    SCOPED_TRACE(sense);
    rec_ = Recorder{};
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    load(sense);
    solve_with(ScriptedSimplex{4, opt, false});
    ASSERT_EQ(QRXoptimize(model_), 0);
    double iters = -1, obj = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "IterCount", &iters), 0);
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_EQ(status(), QRX_OPTIMAL);
    const Seen& last = rec_.last_simplex();
    EXPECT_EQ(last.itrcnt, iters);
    EXPECT_DOUBLE_EQ(last.objval, opt);
    EXPECT_DOUBLE_EQ(obj, opt);
    EXPECT_EQ(last.priminf, 0.0);
    EXPECT_EQ(last.dualinf, 0.0);
    EXPECT_EQ(last.ispert, 0);
    int perturbed = 0;  // on the way to the optimum the costs were shifted
    for (const Seen& s : rec_.calls) perturbed += s.where == QRX_CB_SIMPLEX && s.itrcnt < 4 && s.ispert == 2;
    EXPECT_EQ(perturbed, 4);
  }
}

// QRXterminate from a callback: the limit check after the report stops the run,
// the solve ends INTERRUPTED, and no further SIMPLEX or POLLING call reaches the user.
TEST_F(CallbackLp, TerminateFromTheCallbackEndsTheSolveInterrupted) {
  load();
  rec_.terminate_at = 1;
  solve_with(ScriptedSimplex{});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), kStatusInterrupted);
  EXPECT_EQ(rec_.wheres_but_messages(), (std::vector<int>{QRX_CB_POLLING, 2, 2}));
  EXPECT_EQ(rec_.last_simplex().itrcnt, 1.0);
}

// A nonzero callback result ends the solve with that code.
TEST_F(CallbackLp, NonzeroCallbackResultEndsTheSolveWithIt) {
  load();
  rec_.fail_at = 2;
  solve_with(ScriptedSimplex{});
  EXPECT_EQ(QRXoptimize(model_), 10011);
  EXPECT_EQ(rec_.simplex_calls, 3);
  EXPECT_EQ(rec_.wheres_but_messages().size(), 4u);
  EXPECT_EQ(rec_.calls.back().where, QRX_CB_MESSAGE);  // the closing line still comes
}

// The perturbation answer: 0 none, 1 tiny shifts, 2 shifts while held (1 once the
// shifts are gone), random perturbation 2.
TEST_F(CallbackLp, PerturbationStateAnswers) {
  load();
  ASSERT_EQ(QRXsetcallbackfunc(model_, Recorder::fn, &rec_), 0);
  struct Case {
    int state, held, expect;
  };
  for (const Case c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{2, 1, 2}, Case{2, 0, 1}, Case{3, 0, 2}}) {
    CbSimplexProgress p{};
    p.sense = 1;
    p.perturb_state = c.state;
    p.perturb_held = c.held;
    ASSERT_EQ(querycb_simplex(model_, p, nullptr), 0);
    EXPECT_EQ(rec_.last_simplex().ispert, c.expect) << c.state << " " << c.held;
  }
}

}  // namespace
