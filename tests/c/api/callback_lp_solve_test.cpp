// User callbacks seen from a real LP solve (dual simplex on a netlib model), through
// the public header only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Each test solves 25fv47 with a callback installed, then compares what the callback recorded or
// asked for with the return code and attributes of the finished run. Solve owns the environment
// and model, while the callback's state is a local of the test reached through usrdata, so it must
// outlive QRXoptimize.
const std::string kData = QRX_TEST_DATA_DIR;

struct Solve {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  // ASSERT macros cannot be used in a constructor, so a failed load is recorded but the test body
  // still runs. Method is set on the model's own environment, not on env.
  explicit Solve(const char* name) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXreadmodel(env, (kData + "/netlib/" + name + ".mps.gz").c_str(), &model), 0);
    QRXsetintparam(QRXgetenv(model), "Method", 1);
  }
  ~Solve() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
};

struct Recorder {
  std::vector<int> wheres;
  double last_itr = -1, last_obj = 0;
  // Compared with a count that is at least 1, so the default -1 never triggers, here or below.
  int terminate_after = -1;  // SIMPLEX calls before QRXterminate
  int return_after = -1;     // SIMPLEX calls before a nonzero return
  int simplex_calls = 0;
  static int cb(QRXmodel* model, void* cbdata, int where, void* usrdata) {
    auto* r = static_cast<Recorder*>(usrdata);
    r->wheres.push_back(where);
    if (where != QRX_CB_SIMPLEX) return 0;
    // Overwritten on each SIMPLEX call, so the last call's answers remain after the solve.
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &r->last_itr), 0);
    EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_SPX_OBJVAL, &r->last_obj), 0);
    // Counted before the comparisons: terminate_after = 2 acts inside the second call.
    ++r->simplex_calls;
    if (r->simplex_calls == r->terminate_after) QRXterminate(model);
    if (r->simplex_calls == r->return_after) return 12345;
    return 0;
  }
};

TEST(CallbackLpSolve, WhereCodesAndTheLastSimplexAnswersMatchTheResult) {
  Solve s("25fv47");
  Recorder r;
  ASSERT_EQ(QRXsetcallbackfunc(s.model, Recorder::cb, &r), 0);
  ASSERT_EQ(QRXoptimize(s.model), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(s.model, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  // Without a SIMPLEX call last_itr would still be -1 and the comparisons below would mean
  // nothing.
  ASSERT_GT(r.simplex_calls, 0);
  for (int w : r.wheres)
    EXPECT_TRUE(w == QRX_CB_POLLING || w == QRX_CB_PRESOLVE || w == QRX_CB_SIMPLEX || w == QRX_CB_MESSAGE) << w;
  double itr = 0, obj = 0;
  ASSERT_EQ(QRXgetdblattr(s.model, "IterCount", &itr), 0);
  ASSERT_EQ(QRXgetdblattr(s.model, "ObjVal", &obj), 0);
  // The last SIMPLEX call reports the finished run.
  EXPECT_EQ(r.last_itr, itr);
  // Relative for large objectives, absolute near zero: at 5000 it allows about 0.005.
  EXPECT_NEAR(r.last_obj, obj, 1e-6 * (1 + std::abs(obj)));
}

TEST(CallbackLpSolve, TerminateFromTheCallbackEndsInterrupted) {
  Solve s("25fv47");
  Recorder r;
  r.terminate_after = 2;
  ASSERT_EQ(QRXsetcallbackfunc(s.model, Recorder::cb, &r), 0);
  // Termination is no error: the call returns 0 and Status carries the outcome.
  ASSERT_EQ(QRXoptimize(s.model), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(s.model, "Status", &status), 0);
  EXPECT_EQ(status, 11);  // INTERRUPTED
  // No further SIMPLEX call follows the request, not even a closing one.
  EXPECT_EQ(r.simplex_calls, 2);
}

TEST(CallbackLpSolve, TerminateFromTheFirstLogLineEndsInterrupted) {
  Solve s("25fv47");
  struct FirstLine {
    int messages = 0;
    static int cb(QRXmodel* model, void*, int where, void* usrdata) {
      auto* f = static_cast<FirstLine*>(usrdata);
      // Later messages are still counted but do not terminate again.
      if (where == QRX_CB_MESSAGE && f->messages++ == 0) QRXterminate(model);
      return 0;
    }
  } first;
  ASSERT_EQ(QRXsetcallbackfunc(s.model, FirstLine::cb, &first), 0);
  ASSERT_EQ(QRXoptimize(s.model), 0);
  // Solve turns OutputFlag off, so this also shows that MESSAGE calls arrive without output.
  ASSERT_GT(first.messages, 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(s.model, "Status", &status), 0);
  EXPECT_EQ(status, 11);  // INTERRUPTED
}

TEST(CallbackLpSolve, ANonzeroReturnEndsTheSolveWithThatCode) {
  Solve s("25fv47");
  Recorder r;
  r.return_after = 1;
  ASSERT_EQ(QRXsetcallbackfunc(s.model, Recorder::cb, &r), 0);
  EXPECT_EQ(QRXoptimize(s.model), 12345);
  EXPECT_EQ(r.simplex_calls, 1);
}

}  // namespace
