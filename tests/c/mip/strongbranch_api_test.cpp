// QRXstrongbranch through the public interface. The KL values are worked by hand with
// the greedy ratio rule of the one-row knapsack LP (ratios 12/4 > 10/8 > 5/6 > 4/5 >
// 6/9 > 3/8): the parent fills x2, x4, then 1/6 of x1 (-137/6); x1 <= 0 fills x3 to 1/5
// (-22.8); x1 >= 1 leaves 7 for x2 and 3/8 of x4 (-20.75); x3 <= 0 is the parent;
// x3 >= 1 leaves 8 for x2 and half of x4 (-21).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "log_lines.h"
#include "mip/strongbranch.h"
#include "model/model.h"
#include "quorix_c.h"
#include "simplex/work.h"

namespace {

// Each test builds a small LP, solves it, asks for the down and up child bounds of chosen columns,
// and compares them with hand-worked values or with a second, longer run. The order is fixed: the
// model must be solved before the strong branching call, whose reference is that solution. One
// test instead sets fields of the simplex work data directly and calls the internal bound helper.
// The parameterised tests at the end reuse the same fixture to pass bad arguments and check that
// the output arrays stay untouched.
class StrongBranchApi : public ::testing::Test {
 protected:
  // Console logging is switched off before the environment starts, so the setting already holds
  // during the start.
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  // The model goes before the environment it was created from. The null check covers tests that
  // failed before creating a model or have already freed theirs.
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  // KL, or its rows scaled to make it infeasible (a row x1 + x2 >= 3 added).
  void kl(int sense, bool infeasible = false) {
    double obj[] = {-5, -12, -4, -10, -3, -6};
    // Negating the costs along with the sense keeps the same optimal point, so the objective only
    // changes sign, to 137/6.
    if (sense == QRX_MAXIMIZE)
      for (double& c : obj) c = -c;
    double lb[6] = {0, 0, 0, 0, 0, 0}, ub[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "kl", 6, obj, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", sense), 0);
    int ind[] = {0, 1, 2, 3, 4, 5};
    double val[] = {6, 4, 5, 8, 8, 9};
    ASSERT_EQ(QRXaddconstr(model_, 6, ind, val, QRX_LESS_EQUAL, 13, nullptr), 0);
    if (infeasible) {
      // This row reuses the first two entries of ind, the columns x1 and x2. Both have upper bound
      // 1, so their sum reaches at most 2.
      double one[] = {1, 1};
      ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, QRX_GREATER_EQUAL, 3, nullptr), 0);
    }
    // The callback keeps the address of log_, a fixture member, which outlives the model because
    // TearDown frees the model first.
    ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model_), &testlog::LogLines::callback, &log_), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
};

TEST_F(StrongBranchApi, ChildBoundsOfKlLeaveTheSolution) {
  kl(QRX_MINIMIZE);
  double x0[6], obj0 = 0;
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 6, x0), 0);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj0), 0);
  ASSERT_NEAR(obj0, -137.0 / 6, 1e-9);
  // Indices count from 0, so these are x1, fractional at 1/6, and x3, already at 0. The starting
  // status of 7 is no expected result, so a later 0 shows that the call wrote it.
  int cand[] = {0, 2}, status = 7;
  double down[2], up[2];
  ASSERT_EQ(QRXstrongbranch(model_, 2, cand, down, up, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(down[0], -22.8, 1e-9);
  EXPECT_NEAR(up[0], -20.75, 1e-9);
  EXPECT_NEAR(down[1], -137.0 / 6, 1e-9);
  EXPECT_NEAR(up[1], -21.0, 1e-9);
  // Reading everything again after the call shows that the temporary child bounds and child solves
  // left no trace in the model.
  double x1[6], obj1 = 0, lb[6], ub[6];
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj1), 0);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 6, x1), 0);
  ASSERT_EQ(QRXgetdblattrarray(model_, "LB", 0, 6, lb), 0);
  ASSERT_EQ(QRXgetdblattrarray(model_, "UB", 0, 6, ub), 0);
  EXPECT_NEAR(obj1, obj0, 1e-12);
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(x1[j], x0[j], 1e-12) << j;
    EXPECT_EQ(lb[j], 0.0);
    EXPECT_EQ(ub[j], 1.0);
  }
}

// A maximisation is not refused: the call returns 0, sets status to -1 and fills both arrays with
// the model's own objective.
TEST_F(StrongBranchApi, MaximisationComputesNothing) {
  kl(QRX_MAXIMIZE);
  int cand[] = {0, 2}, status = 7;
  double down[2], up[2];
  ASSERT_EQ(QRXstrongbranch(model_, 2, cand, down, up, &status), 0);
  EXPECT_EQ(status, -1);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(down[k], 137.0 / 6, 1e-9);
    EXPECT_NEAR(up[k], 137.0 / 6, 1e-9);
  }
}

// Infeasibility is not an error code here. The call still returns 0 and reports it through status
// 1 and a log line.
TEST_F(StrongBranchApi, InfeasibleLpWarns) {
  kl(QRX_MINIMIZE, true);
  int cand[] = {0}, status = 7;
  double down[1], up[1];
  ASSERT_EQ(QRXstrongbranch(model_, 1, cand, down, up, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.has_prefix("Warning: relaxation becomes infeasible in strong branch."));
}

// Both costs are positive, so the optimum is 0 at the lower bounds. Real up children would cost 1
// and 2, yet all entries change from 5 to the parent's 0.
TEST_F(StrongBranchApi, LpWithoutRowsKeepsTheObjective) {
  double obj[] = {1, 2}, lb[] = {0, 0}, ub[] = {1, 1};
  ASSERT_EQ(QRXnewmodel(env_, &model_, "norows", 2, obj, lb, ub, nullptr, nullptr), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int cand[] = {0, 1}, status = 7;
  double down[2] = {5, 5}, up[2] = {5, 5};
  ASSERT_EQ(QRXstrongbranch(model_, 2, cand, down, up, &status), 0);
  EXPECT_EQ(status, 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(down[k], 0.0);
    EXPECT_EQ(up[k], 0.0);
  }
}

// Children stopped by the iteration limit: each value is a bound the dual simplex
// proved, so it lies between the parent's objective and the child's optimum (from an
// unlimited run), and it is not just the parent's objective where the stopped child had
// already moved it. Seeded covering LPs, min c.x with A x >= b, 0 <= x <= 1.
TEST_F(StrongBranchApi, ChildStoppedByTheIterationLimitKeepsItsProvenBound) {
  constexpr int n = 40, m = 20;
  unsigned state = 12345;
  // Unsigned overflow wraps, which gives the generator its modulus. The shift drops the low bits,
  // which repeat with short periods, and the fixed seed makes each run draw the same models.
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
  int raised = 0, stopped = 0;
  for (int round = 0; round < 6; ++round) {
    double obj[n], lb[n], ub[n];
    for (int j = 0; j < n; ++j) obj[j] = 1 + next() % 20, lb[j] = 0, ub[j] = 1;
    ASSERT_EQ(QRXnewmodel(env_, &model_, "cover", n, obj, lb, ub, nullptr, nullptr), 0);
    for (int i = 0; i < m; ++i) {
      int ind[n];
      double val[n];
      int len = 0;
      // A column enters the row with a chance of about 3 in 10 and a coefficient from 1 to 3, so a
      // row holds about 12 entries against a right-hand side of 3 to 6.
      for (int j = 0; j < n; ++j)
        if (next() % 10 < 3) ind[len] = j, val[len++] = 1 + next() % 3;
      ASSERT_EQ(QRXaddconstr(model_, len, ind, val, QRX_GREATER_EQUAL, 3 + next() % 4, nullptr), 0);
    }
    ASSERT_EQ(QRXoptimize(model_), 0);
    double x[n], z = 0;
    ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, n, x), 0);
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &z), 0);
    std::vector<int> cand;
    for (int j = 0; j < n; ++j)
      if (x[j] > 1e-6 && x[j] < 1 - 1e-6) cand.push_back(j);
    const int k = static_cast<int>(cand.size());
    std::vector<double> down(k), up(k), down_full(k), up_full(k);
    int status = 7;
    // The unlimited run must come first, since the iteration limit set next stays in force for
    // this model.
    ASSERT_EQ(QRXstrongbranch(model_, k, cand.data(), down_full.data(), up_full.data(), &status), 0);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "IterationLimit", 1), 0);
    ASSERT_EQ(QRXstrongbranch(model_, k, cand.data(), down.data(), up.data(), &status), 0);
    ASSERT_EQ(status, 0);
    // The tolerance grows with the objective: at z = 9 it is 1e-6.
    const double tol = 1e-7 * (1 + std::fabs(z));
    for (int c = 0; c < k; ++c) {
      const double lim[2] = {down[c], up[c]}, full[2] = {down_full[c], up_full[c]};
      for (int side = 0; side < 2; ++side) {
        EXPECT_GE(lim[side], z - tol) << round << " " << cand[c];
        EXPECT_LE(lim[side], full[side] + tol) << round << " " << cand[c];
        // A child that reaches its optimum within the limit shows no gap and is not counted. With
        // z = 9 and a full value of 10, a limited value of 9.4 counts as both stopped and raised.
        if (lim[side] < full[side] - tol) {
          ++stopped;
          if (lim[side] > z + tol) ++raised;
        }
      }
    }
    QRXfreemodel(model_);
    // Clearing the pointer keeps TearDown from freeing the last round's model a second time.
    model_ = nullptr;
  }
  // The inequalities above would also hold if no child had been stopped, or if each stopped child
  // merely returned z. These two counts rule that out.
  ASSERT_GT(stopped, 0);
  EXPECT_GT(raised, 0);
}

// The simplex's running bound counts for a stopped child only while its factor was
// clean: after numerical trouble the simplex declares no cutoff from it either.
TEST_F(StrongBranchApi, ReachedBoundIgnoredAfterNumericalTrouble) {
  kl(QRX_MINIMIZE);
  ASSERT_EQ(QRXoptimize(model_), 0);
  auto* m = reinterpret_cast<SolverModel*>(model_);
  SimplexWork* w = work_model_simplex(m);
  ASSERT_NE(w, nullptr);
  // The parent value differs from the bound of 5 set next, so the result tells which of the two
  // was returned.
  const double z = -10.0;
  w->ObjBound = 5.0;
  EXPECT_EQ(strongbranch_reached_objective(m, z), 5.0);
  const double tol = w->MarkowitzTol;
  w->MarkowitzTol = 0.5;
  EXPECT_EQ(strongbranch_reached_objective(m, z), z);
  // The tolerance is restored before the trouble count is raised, so that each condition is tested
  // alone.
  w->MarkowitzTol = tol;
  w->TroubleCount = 50;
  EXPECT_EQ(strongbranch_reached_objective(m, z), z);
  w->TroubleCount = 0;
}

// One call with a single defect. The null flags replace an argument by a null pointer, index
// becomes the second candidate, and name is the test's suffix, so it must be unique and
// alphanumeric.
struct BadCall {
  const char* name;
  int num;
  bool null_cand, null_down, null_up, null_status;
  int index;
  int code;
};

class StrongBranchBadCalls : public StrongBranchApi, public ::testing::WithParamInterface<BadCall> {};

TEST_P(StrongBranchBadCalls, RejectedBeforeAnyWork) {
  const BadCall& c = GetParam();
  kl(QRX_MINIMIZE);
  // The first candidate is valid in each case. With a bad second index, down[0] would lose its 5
  // if columns were branched before the whole list was checked.
  int cand[] = {0, c.index}, status = 7;
  double down[2] = {5, 5}, up[2] = {5, 5};
  const int rc = QRXstrongbranch(model_, c.num, c.null_cand ? nullptr : cand, c.null_down ? nullptr : down,
                                 c.null_up ? nullptr : up, c.null_status ? nullptr : &status);
  EXPECT_EQ(rc, c.code);
  if (c.code != 0) {
    EXPECT_NE(std::string(QRXgeterrormsg(env_)), "");
  }
  EXPECT_EQ(down[0], 5.0);
  EXPECT_EQ(up[1], 5.0);
}

// Valid columns are 0 to 5, so 6 and -1 lie just outside either end. The last case shows that a
// count of 0 succeeds even when all four pointers are null.
INSTANTIATE_TEST_SUITE_P(Codes, StrongBranchBadCalls,
                         ::testing::Values(BadCall{"negative", -1, false, false, false, false, 1, 10003},
                                           BadCall{"nullcand", 2, true, false, false, false, 1, 10002},
                                           BadCall{"nulldown", 2, false, true, false, false, 1, 10002},
                                           BadCall{"nullup", 2, false, false, true, false, 1, 10002},
                                           BadCall{"nullstatus", 2, false, false, false, true, 1, 10002},
                                           BadCall{"index6", 2, false, false, false, false, 6, 10006},
                                           BadCall{"indexneg", 2, false, false, false, false, -1, 10006},
                                           BadCall{"none", 0, true, true, true, true, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
