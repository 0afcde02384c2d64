// Solution measures, the residuals of a continuous solution, the MIP violation report,
// the gap and the rounding, and the coefficient statistics in the optimize log. Expected
// values are worked by hand from the small models below.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/quality.h"
#include "log_lines.h"
#include "model/gcviolation.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "model/savedsols.h"
#include "runtime/malloc.h"
#include "quiet_env.h"
#include "quorix_c.h"

namespace {

using testlog::LogLines;

// An environment whose log reaches a callback only.
struct LogEnv {
  QRXenv* env = nullptr;
  // The callback registered below keeps the address of this member, so a LogEnv has to stay where
  // it was built: a copy would share env, and its callback would still write to the first object's
  // log.
  LogLines log;
  LogEnv() {
    // OutputFlag is 0 while the environment starts, so start-up prints nothing. Output is switched
    // on again only once the console is off, which leaves the callback as the one receiver.
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, &LogLines::callback, &log), 0);
  }
  // The members are destroyed after this body has run, so log still exists for anything that
  // freeing the environment may write.
  ~LogEnv() { QRXfreeenv(env); }
};

// Builds a model whose column count is obj.size(), so lb, ub and a non-empty vtype need at least
// that many entries. The vectors come by value because the interface takes writable pointers. An
// empty vtype passes null, which makes the columns continuous. The caller frees the model.
QRXmodel* new_model(QRXenv* env, std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
                    std::string vtype = "") {
  QRXmodel* m = nullptr;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  EXPECT_EQ(QRXnewmodel(env, &m, "t", static_cast<int>(obj.size()), obj.data(), lb.data(), ub.data(),
                        vtype.empty() ? nullptr : vtype.data(), nullptr),
            0);
  return m;
}

// Adds one linear row; ind and val must have the same length. The row takes effect at the next
// QRXupdatemodel or QRXoptimize, so callers run one of these before they measure. A failing ASSERT
// here leaves only this helper, and the test goes on.
void add_row(QRXmodel* m, std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
  ASSERT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
}

// ---- measures ----

TEST(QualityMeasures, SosViolationTable) {
  testenv::QuietEnv e;
  // For type 2 the entry of largest magnitude and one neighbour may be nonzero, and the largest
  // entry left over is the violation: {1, 5, 3, 2} keeps 5 and 3 and leaves 2. Type 1 keeps a
  // single entry, so {0, 2, -3} keeps -3 and leaves 2.
  struct Case {
    int type;
    std::vector<double> x;
    double expect;
  } cases[] = {
      {2, {1, 5, 3, 2}, 2},  // partner 3 allowed, 1 and 2 not: the larger counts
      {2, {3, 5, 3}, 3},     // tie: the right neighbour counts
      {2, {0, 0, 0}, 0},
      {2, {4, 1, 0}, 0},     // largest at the end: its only neighbour is the partner
      {1, {0, 2, -3}, 2},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.x.size());
    // Columns are continuous and the bounds of -10 and 10 contain each test value, so the set is
    // the only thing that can be violated.
    QRXmodel* m = new_model(e.env, std::vector<double>(n, 0.0), std::vector<double>(n, -10.0), std::vector<double>(n, 10.0));
    std::vector<int> ind(n);
    std::vector<double> w(n);
    // Weights 1 to n make the order within the set equal to the column order, on which the
    // neighbours in the table rest.
    for (int j = 0; j < n; ++j) ind[j] = j, w[j] = j + 1;
    int type = c.type, beg = 0;
    ASSERT_EQ(QRXaddsos(m, 1, n, &type, &beg, ind.data(), w.data()), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    EXPECT_DOUBLE_EQ(quality_sos_violation(m, c.x.data(), nullptr, nullptr, 0), c.expect);
    double iv = -1;
    // With no integer column the integrality measure consists of the set's violation alone, so
    // both functions must agree. Starting at -1 shows that a result of 0 was really written.
    ASSERT_EQ(quality_int_violation(m, c.x.data(), &iv), 0);
    EXPECT_DOUBLE_EQ(iv, c.expect);
    QRXfreemodel(m);
  }
}

TEST(QualityMeasures, SemiContinuousZeroOrRange) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {0}, {4}, {10}, "S");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The column may be 0 or lie in [4, 10], and the nearer of the two counts: 1 is 1 away from
  // zero, 3 is 1 below the range, and 5 lies inside it.
  const double xs[] = {1, 3, 5, -6}, expect[] = {1, 1, 0, 4};
  for (int k = 0; k < 4; ++k) {
    double v = -1;
    ASSERT_EQ(quality_int_violation(m, &xs[k], &v), 0);
    EXPECT_DOUBLE_EQ(v, expect[k]) << xs[k];
  }
  // Zero is allowed by the bound test of a semi-continuous column.
  double zero = 0, vio = -1;
  // For an ordinary column with lower bound 4 the value 0 would be violated by 4.
  ASSERT_EQ(quality_violations(m, &zero, 1, &vio, nullptr), 0);
  EXPECT_EQ(vio, 0.0);
  QRXfreemodel(m);
}

TEST(QualityMeasures, RowsBoundsAndThresholdStop) {
  testenv::QuietEnv e;
  // x + y >= 4 (violated by 2 at x = y = 1), x <= 0.5 by bound (violated by 0.5).
  QRXmodel* m = new_model(e.env, {1, 1}, {0, 0}, {0.5, 10});
  add_row(m, {0, 1}, {1, 1}, '>', 4);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  const double x[] = {1, 1};
  double s = 0;
  // The last argument chooses the sign of the slack. The activity is 1 + 1 = 2 against a
  // right-hand side of 4, which gives 2 with a 1 and -2 with a 0.
  quality_constr_slacks(m, x, &s, 1);
  EXPECT_DOUBLE_EQ(s, 2.0);
  quality_constr_slacks(m, x, &s, 0);
  EXPECT_DOUBLE_EQ(s, -2.0);
  EXPECT_DOUBLE_EQ(quality_constr_violation(m, x, 0), 2.0);
  double v = 0;
  // DBL_MAX as threshold is never exceeded, so the search runs to its end and returns the larger
  // of the row's 2 and the bound's 0.5.
  ASSERT_EQ(quality_max_violation(m, x, 1, &v, DBL_MAX), 0);
  EXPECT_DOUBLE_EQ(v, 2.0);
  // With a threshold the first violation above it is reported.
  ASSERT_EQ(quality_max_violation(m, x, 1, &v, 0.1), 0);
  // The bound violation of 0.5 is above 0.1 as well, so the expected 2 depends on the rows being
  // tested before the bounds.
  EXPECT_DOUBLE_EQ(v, 2.0);
  // Here the row holds with equality (1 + 3 = 4), so only x, 0.5 over its upper bound, is left to
  // report.
  const double y[] = {1, 3};
  ASSERT_EQ(quality_max_violation(m, y, 1, &v, DBL_MAX), 0);
  EXPECT_DOUBLE_EQ(v, 0.5);
  int feasible = -1;
  ASSERT_EQ(quality_is_feasible(m, y, &feasible), 0);
  EXPECT_EQ(feasible, 0);
  // Meets the row and the bound of x exactly; with costs of 1 the objective is 0.5 + 3.5 = 4.
  const double z[] = {0.5, 3.5};
  ASSERT_EQ(quality_is_feasible(m, z, &feasible), 0);
  EXPECT_EQ(feasible, 1);
  EXPECT_DOUBLE_EQ(quality_objective_value(m, z), 4.0);
  QRXfreemodel(m);
}

TEST(QualityMeasures, QuadraticRowsTieKeepsLowerIndex) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {0, 0}, {-5, -5}, {5, 5});
  int r0[] = {0}, r1[] = {1};
  double one[] = {1.0};
  // The same index array passed as row and as column makes a square term, so the two constraints
  // are x0^2 <= 1 and x1^2 <= 1.
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, r0, r0, one, '<', 1.0, nullptr), 0);
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, r1, r1, one, '<', 1.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Both constraints are violated by 4 - 1 = 3, and the tie has to go to index 0.
  const double x[] = {2, -2};
  double v = 0;
  int k = -7;
  quality_max_qconstr_violation(m, x, &v, &k);
  EXPECT_DOUBLE_EQ(v, 3.0);
  EXPECT_EQ(k, 0);
  const double ok[] = {0.5, 0.5};
  // v and k still hold 3 and 0 from the call before, so a point without violation must overwrite
  // both, with 0 and -1.
  quality_max_qconstr_violation(m, ok, &v, &k);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(k, -1);
  QRXfreemodel(m);
}

TEST(QualityMeasures, PiecewiseLinearObjectiveAtBreakpoint) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {0}, {0}, {4});
  // f(x) = |x - 2| on [0, 4].
  double px[] = {0, 2, 4}, py[] = {2, 0, 2};
  ASSERT_EQ(QRXsetpwlobj(m, 0, 3, px, py), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Within 1e-6 of the breakpoint the smaller adjoining piece counts: x - 2 < 0 there.
  const double at[] = {1.0, 2.0 - 5e-7, 3.0};
  // Just left of the breakpoint f itself is 5e-7, while the right piece continued to the left
  // gives -5e-7. The tolerance of 1e-12 below is fine enough to tell the two apart.
  const double expect[] = {1.0, -5e-7, 1.0};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(quality_objective_value(m, &at[k]), expect[k], 1e-12) << at[k];
  QRXfreemodel(m);
}

// ---- residuals of a continuous solution ----

TEST(QualityResiduals, ComplementarityForm) {
  testenv::QuietEnv e;
  // One column in [0, 100] with cost 0.1 and no rows: d = 0.1.
  QRXmodel* m = new_model(e.env, {0.1}, {0}, {100});
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // A positive reduced cost wants x at its lower bound 0. At x = 5 the product 5 * 0.1 = 0.5 is
  // charged to complementarity and the dual violation is 0. At x = 50 the product would be 5, and
  // the reduced cost 0.1 itself is reported as dual violation instead.
  struct Case {
    double x, dual, compl_;
  } cases[] = {{50, 0.1, 0.0}, {5, 0.0, 0.5}};
  for (const Case& c : cases) {
    SolveStats st{};
    // The model has no rows, so y only provides a valid address.
    const double d = 0.1, y = 0.0;
    ASSERT_EQ(quality_compute_residuals(m, &c.x, &y, nullptr, &d, &st, 1), 0);
    EXPECT_NEAR(st.Quality[kQDualVio], c.dual, 1e-15) << c.x;
    EXPECT_NEAR(st.Quality[kQComplVio], c.compl_, 1e-15) << c.x;
    // Without rows the reduced cost must equal the cost, and both are the same 0.1, so the
    // residual is exactly 0.
    EXPECT_EQ(st.Quality[kQDualResidual], 0.0);
  }
  QRXfreemodel(m);
}

TEST(QualityResiduals, DualsOfABilinearModelAreRefused) {
  testenv::QuietEnv e;
  // x0 x1 <= 4 at (3, 2): violated by 2; duals cannot be measured.
  QRXmodel* m = new_model(e.env, {1, 1}, {0, 0}, {10, 10});
  ASSERT_EQ(lpchg_add_qconstr_core(m->Env, m, 0, nullptr, nullptr, 0, 1, '<', 1.0, 4.0, nullptr, 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Checks the fixture before it is used: the refusal below is about bilinear rows, so the product
  // must have been stored as one.
  ASSERT_EQ(m->Data->NumBilinear, 1);
  SolveStats st{};
  // A marker value: if the refused call wrote a dual measure after all, the 7 would be gone.
  st.Quality[kQDualVio] = 7.0;
  const double x[] = {3, 2}, d[] = {0, 0};
  const double y = 0.0;
  EXPECT_EQ(quality_compute_residuals(m, x, &y, nullptr, d, &st, 1), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(st.Quality[kQDualVio], 7.0);
  // The error concerns the duals only. The primal measures are filled all the same, here 3 * 2 - 4
  // = 2 for constraint 0, so a caller can use them although the return code is not 0.
  EXPECT_NE(st.QualityState, 0);
  EXPECT_DOUBLE_EQ(st.Quality[kQConstrVio], 2.0);
  EXPECT_EQ(st.QualityIndex[kQConstrVioIndex], 0);
  QRXfreemodel(m);
}

TEST(QualityResiduals, DualResidualOfRowsAndQuadraticObjective) {
  testenv::QuietEnv e;
  // min x^2 + 3y, x + 2y >= 1: d = c + a'y(min form) + Qx.
  QRXmodel* m = new_model(e.env, {0, 3}, {0, 0}, {10, 10});
  add_row(m, {0, 1}, {1, 2}, '>', 1);
  int q0[] = {0};
  double qv[] = {1.0};
  ASSERT_EQ(QRXaddqpterms(m, 1, q0, q0, qv), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The multiplier is given in minimisation form, where a '>' row has a value of at most 0.
  double y[] = {-0.5}, out[2] = {0, 0};
  // The row is tight at this point (0.25 + 2 * 0.375 = 1), and the gradient of x^2 is 2 * 0.25 =
  // 0.5, which cancels the multiplier's -0.5.
  const double x[] = {0.25, 0.375};
  quality_dual_residual(m, y, out, x, nullptr);
  // Column x: 0 + 1 * (-0.5) + 2 * 0.25; column y: 3 + 2 * (-0.5).
  EXPECT_DOUBLE_EQ(out[0], 0.0);
  EXPECT_DOUBLE_EQ(out[1], 2.0);
  // y is passed as a writable array, and the caller's multipliers must come back unchanged.
  EXPECT_EQ(y[0], -0.5);
  QRXfreemodel(m);
}

// ---- gap and rounding ----

TEST(QualityGap, Table) {
  // The gap is the distance between bound and objective relative to the objective: |90 - 100| /
  // 100 = 0.1. An objective of 0 with another bound gives 1e100 in place of a division by zero,
  // and so does an infinite bound of -1e100. A bound of 1e101 is returned as the gap itself.
  struct Case {
    double sense, bound, obj, gap;
  } cases[] = {
      {1, 1e101, 5, 1e101}, {1, 10, 10 + 5e-11, 0}, {1, -1, 0, 1e100},
      {1, 90, 100, 0.1},    {-1, 110, 100, 0.1},    {1, -1e100, 3, 1e100},
  };
  // For bound 10 against 10 + 5e-11 the plain quotient would be about 5e-12. That is outside this
  // tolerance, so the case passes only if such a small difference is treated as no gap.
  for (const Case& c : cases) EXPECT_NEAR(quality_mip_gap(c.sense, c.bound, c.obj), c.gap, 1e-12) << c.bound << " " << c.obj;
}

TEST(QualityRounding, ObjectiveToleranceAtOne) {
  testenv::QuietEnv e;
  // Rounding 0.9 to 1 moves the objective by 1e-10 in the first case and by 5e-10 in the second.
  // The largest change accepted at an objective of 1 lies between the two.
  struct Case {
    double cost;  // objective coefficient of the integer column
    bool rounds;
  } cases[] = {{1e-9, true}, {5e-9, false}};
  for (const Case& c : cases) {
    QRXmodel* m = new_model(e.env, {c.cost, 1}, {0, 0}, {10, 10}, "IC");
    ASSERT_EQ(QRXupdatemodel(m), 0);
    // No solve has run, so the store that would hold its solution is made by hand.
    ASSERT_EQ(savedsols_create(m->Env, &m->Saved), 0);
    // Taken from the model's own environment because the store belongs to the model; the test does
    // not free it separately.
    m->Saved->X = static_cast<double*>(malloc_calloc(m->Env, 2, sizeof(double)));
    // Stored objective 1; rounding 0.9 up costs 0.1 * cost.
    m->Saved->X[0] = 0.9;
    m->Saved->X[1] = 1.0 - 0.9 * c.cost;
    ASSERT_EQ(quality_round_integral_solution(m), 0);
    // Exact comparison on purpose: a refused rounding must leave the stored value as it was, not
    // merely close to it.
    EXPECT_EQ(m->Saved->X[0], c.rounds ? 1.0 : 0.9) << c.cost;
    QRXfreemodel(m);
  }
}

// ---- violation report ----

TEST(QualityReport, WarningAndAdviceScaleWithQuadraticRows) {
  // The linear violation is 0.05 in both rounds. The warning must appear each time, but the advice
  // line only without a quadratic constraint, since the limit above which it is given grows when
  // there is one.
  for (bool quadratic : {false, true}) {
    LogEnv e;
    QRXmodel* m = new_model(e.env, {0, 0}, {0, 0}, {10, 10});
    // A violation of 0.05 = 50 * 1000 * FeasibilityTol in the row (and the QC).
    add_row(m, {0}, {1}, '<', 1);
    if (quadratic) {
      // This constraint is x1^2 <= 1 and holds at x1 = 0, so its presence changes the limit for
      // the advice and not the measured violation.
      int r[] = {1};
      double one[] = {1.0};
      ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, r, r, one, '<', 1.0, nullptr), 0);
    }
    ASSERT_EQ(QRXupdatemodel(m), 0);
    const double x[] = {1.05, 0};
    ASSERT_EQ(savedsols_create(m->Env, &m->Saved), 0);
    // Drops what building the model may have logged, so the lines checked below come from the
    // report.
    e.log.lines.clear();
    m->Optimizing.store(1);  // as during a solve: the advice reads the statistics anyway
    ASSERT_EQ(quality_report_violations(m, x, m->Saved), 0);
    EXPECT_TRUE(e.log.has("Warning: max constraint violation (5.0000e-02) exceeds tolerance"));
    EXPECT_EQ(e.log.has("         (model may be infeasible or unbounded - try turning presolve off)"), !quadratic);
    EXPECT_NEAR(m->Saved->ConstrVio, 0.05, 1e-12);
    // The only linear row is violated, hence index 0; without integer columns there is nothing to
    // name for integrality, hence -1.
    EXPECT_EQ(m->Saved->ConstrVioIndex, 0);
    EXPECT_EQ(m->Saved->IntVioIndex, -1);
    // The report must hand the flag back as it found it. The test then clears the flag itself,
    // because no solve is running when the model is freed.
    EXPECT_EQ(m->Optimizing.load(), 1);
    m->Optimizing.store(0);
    QRXfreemodel(m);
  }
}

// ---- results of solves ----

double dattr(QRXmodel* m, const char* name) {
  // The marker -7 is a value no test here expects, so a read that fails does not pass for a
  // result.
  double v = -7;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}
int iattr(QRXmodel* m, const char* name) {
  int v = -7;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

TEST(QualityResults, KnapsackMipQualityAndSlack) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {5, 12, 4, 10, 3, 6}, std::vector<double>(6, 0.0), std::vector<double>(6, 1.0),
                          "BBBBBB");
  // The best choice is items 1 and 3: value 12 + 10 = 22 at weight 4 + 8 = 12, which leaves a
  // slack of 1 in the capacity of 13.
  add_row(m, {0, 1, 2, 3, 4, 5}, {6, 4, 5, 8, 8, 9}, '<', 13);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  double d = 0;
  // Before a solve there is no solution to measure, so the attribute is unavailable rather than 0.
  EXPECT_EQ(QRXgetdblattr(m, "MaxVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_EQ(QRXoptimize(m), 0);
  EXPECT_DOUBLE_EQ(dattr(m, "ObjVal"), 22.0);
  double slack = -1;
  ASSERT_EQ(QRXgetdblattrelement(m, "Slack", 0, &slack), 0);
  EXPECT_NEAR(slack, 1.0, 1e-9);
  for (const char* name : {"MaxVio", "ConstrVio", "IntVio", "BoundVio", "ConstrVioSum", "IntVioSum"})
    EXPECT_EQ(dattr(m, name), 0.0) << name;
  for (const char* name : {"ConstrVioIndex", "IntVioIndex", "BoundVioIndex"}) EXPECT_EQ(iattr(m, name), -1) << name;
  // A MIP result has no duals and no residuals of a continuous solve, so these attributes stay
  // unavailable even with a solution at hand.
  EXPECT_EQ(QRXgetdblattr(m, "DualVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXgetdblattr(m, "ConstrResidual", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
  // A change takes the values away.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 0.0), 0);
  // The new bound is only pending until this update, so the check that the quality values are gone
  // comes after it.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(QRXgetdblattr(m, "MaxVio", &d), QRX_ERROR_DATA_NOT_AVAILABLE);
  QRXfreemodel(m);
}

// x0 + x1 <= 1, x1 + x2 <= 1, binaries, max x0 + x1 + x2, solved.
QRXmodel* solved_three_binaries(QRXenv* env) {
  QRXmodel* a = new_model(env, {1, 1, 1}, std::vector<double>(3, 0.0), std::vector<double>(3, 1.0), "BBB");
  add_row(a, {0, 1}, {1, 1}, '<', 1);
  add_row(a, {1, 2}, {1, 1}, '<', 1);
  EXPECT_EQ(QRXsetintattr(a, "ModelSense", -1), 0);
  EXPECT_EQ(QRXoptimize(a), 0);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(a, "ObjVal", &obj), 0);
  EXPECT_DOUBLE_EQ(obj, 2.0);  // x0 = x2 = 1
  return a;
}

TEST(QualityResults, LinkedModelMeasuresTheSolutionOfItsOrigin) {
  testenv::QuietEnv e;
  QRXmodel* a = solved_three_binaries(e.env);
  // The solution array is overwritten below, so the solve must have left a store and an array in
  // it.
  ASSERT_NE(a->Saved, nullptr);
  ASSERT_NE(a->Saved->X, nullptr);
  // At (0.5, 1, 1.5): rows over by 0.5 and 1.5, x2 over its bound by 0.5, x0 and x2
  // fractional by 0.5 (the first counts).
  const double x[] = {0.5, 1.0, 1.5};
  // Replaces the optimal solution by one that violates rows, bounds and integrality at once, with
  // amounts that can be told apart.
  std::memcpy(a->Saved->X, x, sizeof x);
  // The amounts are measured on the origin, while an index is reported only if the linked model
  // has that element. With 2 columns and 1 row the worst bound (column 2) and the worst row (row
  // 1) become -1, and integrality keeps column 0.
  struct Case {
    int vars, rows;
    int bound_index, constr_index, int_index;
  } cases[] = {
      {3, 2, 2, 1, 0},    // every element exists here too
      {2, 1, -1, -1, 0},  // x2 and the second row do not
  };
  for (const Case& c : cases) {
    // The linked model is continuous and its rows, x0 <= 1, hold at the stored point, so the 1.5
    // and the fractional parts found below can only come from the origin's data.
    QRXmodel* b = new_model(e.env, std::vector<double>(c.vars, 0.0), std::vector<double>(c.vars, 0.0),
                            std::vector<double>(c.vars, 1.0));
    for (int i = 0; i < c.rows; ++i) add_row(b, {0}, {1}, '<', 1);
    ASSERT_EQ(QRXupdatemodel(b), 0);
    ASSERT_EQ(savedsols_create(b->Env, &b->Saved), 0);
    b->Root = a;
    EXPECT_DOUBLE_EQ(dattr(b, "MaxVio"), 1.5) << c.vars;
    EXPECT_DOUBLE_EQ(dattr(b, "ConstrVio"), 1.5);
    // Sums run over all violated elements: 0.5 + 1.5 for the rows, and 0.5 + 0.5 for the
    // integrality of x0 and x2 further down.
    EXPECT_DOUBLE_EQ(dattr(b, "ConstrVioSum"), 2.0);
    EXPECT_DOUBLE_EQ(dattr(b, "BoundVio"), 0.5);
    EXPECT_DOUBLE_EQ(dattr(b, "IntVio"), 0.5);
    EXPECT_DOUBLE_EQ(dattr(b, "IntVioSum"), 1.0);
    EXPECT_EQ(iattr(b, "BoundVioIndex"), c.bound_index) << c.vars;
    EXPECT_EQ(iattr(b, "ConstrVioIndex"), c.constr_index) << c.vars;
    EXPECT_EQ(iattr(b, "IntVioIndex"), c.int_index) << c.vars;
    // Undoes the link made by hand before the free, because the origin serves the next case too
    // and is freed at the end.
    b->Root = b;
    QRXfreemodel(b);
  }
  QRXfreemodel(a);
}

// Memory hooks that refuse every request while `refuse` is set.
struct RefusingHooks {
  bool refuse = false;
  // The last argument is the user pointer given to QRXemptyenvadv, here the RefusingHooks object,
  // so a test can flip refuse while the environment is in use.
  static void* m(size_t n, void* d) { return static_cast<RefusingHooks*>(d)->refuse ? nullptr : std::malloc(n); }
  static void* c(size_t k, size_t n, void* d) {
    return static_cast<RefusingHooks*>(d)->refuse ? nullptr : std::calloc(k, n);
  }
  static void* r(void* p, size_t n, void* d) {
    return static_cast<RefusingHooks*>(d)->refuse ? nullptr : std::realloc(p, n);
  }
  // Freeing works even while requests are refused, so a call that fails halfway can still release
  // what it holds.
  static void f(void* p, void*) { std::free(p); }
};

TEST(QualityResults, OutOfMemoryLeavesTheStoreAndTheLogAlone) {
  // Declared before the environment and so destroyed after it; the hooks are called with this
  // address until QRXfreeenv returns.
  RefusingHooks hooks;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, RefusingHooks::m, RefusingHooks::c, RefusingHooks::r, RefusingHooks::f,
                           nullptr, nullptr, &hooks),
            0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, &LogLines::callback, &log), 0);
  QRXmodel* a = solved_three_binaries(env);
  // Output goes on only after the solve and only in the model's own environment, so the log can
  // receive nothing but lines from the calls under test.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(a), "OutputFlag", 1), 0);
  SavedSolutionStore* st = a->Saved;
  ASSERT_NE(st, nullptr);
  const double x[] = {0.5, 1.0, 1.5};  // violated: a filled report would log warnings
  // The value 42 stands in every field, so a report that failed after writing some of them would
  // show.
  st->MaxVio = st->ConstrVio = st->BoundVio = st->IntVio = 42.0;
  st->ConstrVioIndex = st->BoundVioIndex = st->IntVioIndex = 42;
  log.lines.clear();
  hooks.refuse = true;
  // Inside the refusing stretch the results are only stored; the checks wait until requests
  // succeed again.
  const int direct = quality_report_violations(a, x, st);
  double v = 0;
  // The attribute read measures the saved solution anew instead of returning the stored 42. It
  // therefore needs memory too, and must pass the same error on.
  const int read = QRXgetdblattr(a, "MaxVio", &v);
  hooks.refuse = false;
  EXPECT_EQ(direct, QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(read, QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  for (double f : {st->MaxVio, st->ConstrVio, st->BoundVio, st->IntVio}) EXPECT_EQ(f, 42.0);
  for (int i : {st->ConstrVioIndex, st->BoundVioIndex, st->IntVioIndex}) EXPECT_EQ(i, 42);
  // Output must still be on: a failed report may not leave the environment silenced.
  int flag = -1;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(a), "OutputFlag", &flag), 0);
  EXPECT_EQ(flag, 1);
  // With memory back the same read succeeds.
  EXPECT_EQ(dattr(a, "IntVio"), 0.0);
  QRXfreemodel(a);
  QRXfreeenv(env);
}

TEST(QualityResults, QuadraticConstraintByBarrier) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {-1, -1}, {0, 0}, {QRX_INFINITY, QRX_INFINITY});
  int q[] = {0, 1};
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, q, q, one, '<', 2.0, nullptr), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double x[2];
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-4);
  // The barrier stops near (1, 1), not exactly on it, so the expected violation is computed from
  // the X it returned. A point inside the circle gives 0.
  const double expect = std::max(x[0] * x[0] + x[1] * x[1] - 2.0, 0.0);
  EXPECT_NEAR(dattr(m, "ConstrVio"), expect, 1e-12);
  EXPECT_GE(dattr(m, "MaxVio"), dattr(m, "ConstrVio"));
  QRXfreemodel(m);
}

TEST(QualityResults, PiecewiseLinearObjectiveLp) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {0, 1}, {0, 0}, {4, 10});
  double px[] = {0, 2, 4}, py[] = {2, 0, 2};
  // With this objective, |x - 2| + y, the optimum is x = 2, y = 0 with value 0, and the row has
  // slack 1. The solution sits on a breakpoint where the slope changes from -1 to 1, so a reduced
  // cost of 0 is valid and the dual measures must vanish as well.
  ASSERT_EQ(QRXsetpwlobj(m, 0, 3, px, py), 0);
  add_row(m, {0, 1}, {1, 1}, '>', 1);
  ASSERT_EQ(QRXoptimize(m), 0);
  EXPECT_NEAR(dattr(m, "ObjVal"), 0.0, 1e-9);
  for (const char* a : {"MaxVio", "BoundVio", "ConstrVio", "ConstrResidual", "DualVio", "DualResidual", "ComplVio"})
    EXPECT_LE(dattr(m, a), 1e-9) << a;
  QRXfreemodel(m);
}

// ---- coefficient statistics in the log ----

struct StatsCase {
  const char* name;
  std::vector<double> a;  // coefficients of one row over two columns
  double ub;              // upper bound of column 0
  int numeric_focus;
  std::vector<std::string> present, absent;
};

TEST(CoefficientStatistics, LinearModels) {
  const std::string advice1 = "         Consider reformulating model or setting NumericFocus parameter";
  const std::string advice2 = "         to avoid numerical issues.";
  // The cases sit on both sides of the limits. 1e9 / 1e-4 = 1e13 gives the range warning, which
  // replaces the one about large coefficients; 1e9 / 1e-3 = 1e12 gives only the latter. A bound of
  // 1.1e9 warns although it prints as 1e+09, and one of exactly 1e9 does not. With NumericFocus
  // already set, the advice to set it is left out.
  const StatsCase cases[] = {
      {"range", {1e-4, 1e9}, QRX_INFINITY, 0,
       {"  Matrix range     [1e-04, 1e+09]", "Warning: Model contains large matrix coefficient range", advice1, advice2},
       {"Warning: Model contains large matrix coefficients"}},
      {"focus", {1e-4, 1e9}, QRX_INFINITY, 1,
       {"Warning: Model contains large matrix coefficient range"}, {advice1}},
      {"just_below_range", {1e-3, 1e9}, QRX_INFINITY, 0,
       {"Warning: Model contains large matrix coefficients"}, {"Warning: Model contains large matrix coefficient range"}},
      {"large_bound", {1, 1}, 1.1e9, 0, {"Warning: Model contains large bounds", "  Bounds range     [1e+09, 1e+09]"}, {}},
      {"bound_at_limit", {1, 1}, 1e9, 0, {}, {"Warning: Model contains large bounds", advice1}},
  };
  for (const StatsCase& c : cases) {
    LogEnv e;
    // Set before the model is created, so that the model's own environment starts out with the
    // value.
    ASSERT_EQ(QRXsetintparam(e.env, "NumericFocus", c.numeric_focus), 0);
    QRXmodel* m = new_model(e.env, {1, 1}, {0, 0}, {c.ub, QRX_INFINITY});
    add_row(m, {0, 1}, c.a, '>', 1);
    ASSERT_EQ(QRXoptimize(m), 0);
    EXPECT_GE(e.log.index_of("Coefficient statistics:"), 0) << c.name;
    for (const std::string& l : c.present) EXPECT_TRUE(e.log.has(l)) << c.name << ": " << l;
    for (const std::string& l : c.absent) EXPECT_FALSE(e.log.has(l)) << c.name << ": " << l;
    QRXfreemodel(m);
  }
}

TEST(CoefficientStatistics, ExampleLpAfterHeader) {
  LogEnv e;
  // max 3x + 5y; x <= 4; 2y <= 12; 3x + 2y <= 18.
  QRXmodel* m = new_model(e.env, {3, 5}, {0, 0}, {QRX_INFINITY, QRX_INFINITY});
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  add_row(m, {0}, {1}, '<', 4);
  add_row(m, {1}, {2}, '<', 12);
  add_row(m, {0, 1}, {3, 2}, '<', 18);
  ASSERT_EQ(QRXoptimize(m), 0);
  const int header = e.log.index_of("Optimize a model with 3 rows, 2 columns and 4 nonzeros");
  const int at = e.log.index_of("Coefficient statistics:");
  ASSERT_GE(header, 0);
  ASSERT_GT(at, header);
  // No column has a finite nonzero bound, so that range prints as zeros. The right-hand sides run
  // from 4 to 18, and 18 appears as 2e+01 with one digit.
  const std::vector<std::string> expect = {"  Matrix range     [1e+00, 3e+00]", "  Objective range  [3e+00, 5e+00]",
                                           "  Bounds range     [0e+00, 0e+00]", "  RHS range        [4e+00, 2e+01]"};
  // The four lines must follow the heading directly and in this order.
  for (std::size_t k = 0; k < expect.size(); ++k) EXPECT_EQ(e.log.lines[at + 1 + k], expect[k]);
  EXPECT_FALSE(e.log.has_prefix("  QMatrix range"));
  // The optimum is x = 2, y = 6: 3 * 2 + 5 * 6 = 36.
  EXPECT_DOUBLE_EQ(dattr(m, "ObjVal"), 36.0);
  QRXfreemodel(m);
}

// A MAX constant of -1e30 and a MIN constant of +1e30 (what a model file without
// constants gives) are no constants: no range and no warning. A MIN constant of 5e9 shows
// in the range and warns.
TEST(CoefficientStatistics, GeneralConstraintConstants) {
  struct Case {
    const char* name;
    double min_constant;
    std::vector<std::string> present, absent;
  };
  const std::string max_warn = "Warning: Model contains large constants on general MAX constraints";
  const std::string min_warn = "Warning: Model contains large constants on general MIN constraints";
  const Case cases[] = {
      {"absent", 1e30, {}, {"  GenCon const rng", max_warn, min_warn}},
      {"large", 5e9, {"  GenCon const rng [5e+09, 5e+09]", min_warn}, {max_warn}},
  };
  for (const Case& c : cases) {
    LogEnv e;
    // Columns 2 and 3 receive the maximum and the minimum of columns 0 and 1 together with the
    // constant of each constraint.
    QRXmodel* m = new_model(e.env, {1, 1, 1, -1}, {0, 0, -10, -10}, {4, 4, 10, 10});
    const int both[] = {0, 1};
    ASSERT_EQ(QRXaddgenconstrMax(m, nullptr, 2, 2, both, -1e30), 0);
    ASSERT_EQ(QRXaddgenconstrMin(m, nullptr, 3, 2, both, c.min_constant), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    // Compared by prefix because the absent range line is given without its numbers, which would
    // differ from case to case.
    for (const std::string& l : c.present) EXPECT_TRUE(e.log.has_prefix(l)) << c.name << ": " << l;
    for (const std::string& l : c.absent) EXPECT_FALSE(e.log.has_prefix(l)) << c.name << ": " << l;
    QRXfreemodel(m);
  }
}

TEST(CoefficientStatistics, QuadraticAndPiecewiseLines) {
  {
    LogEnv e;
    QRXmodel* m = new_model(e.env, {-1, -1}, {0, 0}, {QRX_INFINITY, QRX_INFINITY});
    int q[] = {0, 1};
    double one[] = {1, 1};
    ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, q, q, one, '<', 2.0, nullptr), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    EXPECT_TRUE(e.log.has("  QMatrix range    [1e+00, 1e+00]"));
    EXPECT_TRUE(e.log.has("  QRHS range       [2e+00, 2e+00]"));
    // The constraint has no linear terms, so there is no line for their range.
    EXPECT_FALSE(e.log.has_prefix("  QLMatrix range"));
    QRXfreemodel(m);
  }
  // Only breakpoints strictly inside the function count. Three points have one at x = 2, which
  // gives the range [2, 2]; two points describe a straight line, and neither line is printed.
  for (int points : {2, 3}) {
    LogEnv e;
    QRXmodel* m = new_model(e.env, {0}, {0}, {4});
    double px[] = {0, 2, 4}, py[] = {2, 0, 2}, px2[] = {0, 4}, py2[] = {0, 4};
    ASSERT_EQ(QRXsetpwlobj(m, 0, points, points == 3 ? px : px2, points == 3 ? py : py2), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    EXPECT_EQ(e.log.has("  PWLObj x range   [2e+00, 2e+00]"), points == 3);
    EXPECT_EQ(e.log.has_prefix("  PWLObj obj range"), points == 3);
    QRXfreemodel(m);
  }
}

}  // namespace

namespace {

// The ten MIP quality values of each MIPLIB model's result against what follows from
// X and the data read back through the interface.
TEST(QualityResults, MiplibViolationsFromDataReadBack) {
  const std::string data = QRX_TEST_DATA_DIR;
  for (const char* name : {"bell5", "egout", "flugpl", "p0033", "stein27", "vpm2"}) {
    testenv::QuietEnv e;
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (data + "/miplib/" + name + ".mps.gz").c_str(), &m), 0);
    QRXenv* me = QRXgetenv(m);
    // The node limit keeps the run short and a single thread keeps it repeatable; optimality is
    // not needed, since any solution found can be measured.
    ASSERT_EQ(QRXsetdblparam(me, "NodeLimit", 50), 0);
    ASSERT_EQ(QRXsetintparam(me, "Threads", 1), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    // Within 50 nodes a model may end without a solution, and then there is nothing to compare.
    if (iattr(m, "SolCount") == 0) {
      QRXfreemodel(m);
      continue;
    }
    const int n = iattr(m, "NumVars"), rows = iattr(m, "NumConstrs");
    std::vector<double> x(n), lb(n), ub(n), rhs(rows);
    std::vector<char> vt(n), sense(rows);
    ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, n, x.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "UB", 0, n, ub.data()), 0);
    ASSERT_EQ(QRXgetcharattrarray(m, "VType", 0, n, vt.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "RHS", 0, rows, rhs.data()), 0);
    ASSERT_EQ(QRXgetcharattrarray(m, "Sense", 0, rows, sense.data()), 0);
    int nz = 0;
    // The first call, with null arrays, only asks for the number of nonzeros, which sizes the
    // arrays for the second.
    ASSERT_EQ(QRXgetconstrs(m, &nz, nullptr, nullptr, nullptr, 0, rows), 0);
    std::vector<int> beg(rows + 1), ind(nz + 1);
    std::vector<double> val(nz + 1);
    ASSERT_EQ(QRXgetconstrs(m, &nz, beg.data(), ind.data(), val.data(), 0, rows), 0);
    // The interface gives one start per row, so the end of the last row is added here; the loop
    // over beg[i] to beg[i + 1] needs it.
    beg[rows] = nz;
    struct W {
      double max = 0, sum = 0;
      int at = -1;
      // The strict comparison keeps the first index among equal maxima and leaves -1 when no
      // violation is above 0, which is what the index attributes report.
      void add(double v, int k) {
        if (v > max) max = v, at = k;
        sum += v;
      }
    } bound, cons, integ;
    for (int j = 0; j < n; ++j) {
      bound.add(std::max({lb[j] - x[j], x[j] - ub[j], 0.0}), j);
      // The distance to the nearest integer suits integer and binary columns; a semi-continuous
      // one would need the zero-or-range measure instead.
      if (vt[j] != 'C') integ.add(std::fabs(x[j] - std::floor(x[j] + 0.5)), j);
    }
    for (int i = 0; i < rows; ++i) {
      double a = 0;
      for (int q = beg[i]; q < beg[i + 1]; ++q) a += val[q] * x[ind[q]];
      const double r = a - rhs[i];
      // Only the forbidden side counts: an excess for '<', a shortfall for '>', and both for '='.
      cons.add(sense[i] == '=' ? std::fabs(r) : (sense[i] == '<' ? std::max(r, 0.0) : std::max(-r, 0.0)), i);
    }
    EXPECT_NEAR(dattr(m, "BoundVio"), bound.max, 1e-9) << name;
    EXPECT_NEAR(dattr(m, "BoundVioSum"), bound.sum, 1e-9) << name;
    EXPECT_EQ(iattr(m, "BoundVioIndex"), bound.at) << name;
    EXPECT_NEAR(dattr(m, "ConstrVio"), cons.max, 1e-9) << name;
    EXPECT_NEAR(dattr(m, "ConstrVioSum"), cons.sum, 1e-9) << name;
    // Below 1e-9 the violations are rounding noise that depends on the order of summation, so the
    // two computations may name different rows. The index is compared only above that.
    if (cons.max > 1e-9) {
      EXPECT_EQ(iattr(m, "ConstrVioIndex"), cons.at) << name;
    }
    EXPECT_NEAR(dattr(m, "IntVio"), integ.max, 1e-9) << name;
    EXPECT_NEAR(dattr(m, "IntVioSum"), integ.sum, 1e-9) << name;
    if (integ.max > 1e-9) {
      EXPECT_EQ(iattr(m, "IntVioIndex"), integ.at) << name;
    }
    EXPECT_NEAR(dattr(m, "MaxVio"), std::max({bound.max, cons.max, integ.max}), 1e-9) << name;
    QRXfreemodel(m);
  }
}

}  // namespace

namespace {

// max x; y - x <= 2.5; y = exp(x) with one piece; x in [0, 2], y in [0, 10]: the
// linearised solution breaks the function constraint, and the summary says so.
TEST(QualityReport, FunctionConstraintSummary) {
  LogEnv e;
  QRXmodel* m = new_model(e.env, {1, 0}, {0, 0}, {2, 10});
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  add_row(m, {1, 0}, {1, -1}, '<', 2.5);
  ASSERT_EQ(QRXaddgenconstrExp(m, "fx", 0, 1, "FuncPieces=1 FuncPieceLength=1"), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_GT(iattr(m, "SolCount"), 0);
  double x[2];
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 2, x), 0);
  double g = 0;
  int at = -1;
  // Gives the reference value for the log and the attributes, measured on the true exponential and
  // not on its linear pieces.
  genconstrs_max_violation(m, x, &g, &at);
  EXPECT_EQ(at, 0);
  // The texts below depend on a clear violation, so the test stops here if the fixture no longer
  // produces one.
  ASSERT_GT(g, 1e-2);
  char text[128];
  std::snprintf(text, sizeof text, "Warning: max general constraint violation (%.4e) exceeds tolerance", g);
  EXPECT_TRUE(e.log.has(text)) << text;
  // The same amount appears in both warnings, because the general constraint is also the worst of
  // all the constraints.
  std::snprintf(text, sizeof text, "Warning: max constraint violation (%.4e) exceeds tolerance", g);
  EXPECT_TRUE(e.log.has(text)) << text;
  EXPECT_TRUE(e.log.has("  Piecewise linearization of function constraints often causes big violation."));
  EXPECT_TRUE(e.log.has("  Try to adjust the settings of the related parameters, such as FuncPieces."));
  EXPECT_FALSE(e.log.has_prefix("         (possibly due to"));
  // Indices run on from the linear rows to the general constraints: one linear row has index 0, so
  // general constraint 0 becomes 1.
  EXPECT_EQ(iattr(m, "ConstrVioIndex"), 1);
  EXPECT_NEAR(dattr(m, "ConstrVio"), g, 1e-9);
  QRXfreemodel(m);
}

}  // namespace

namespace {

TEST(RowMatrixHelpers, TripletsCanonicalAndTranspose) {
  testenv::QuietEnv e;
  QRXmodel* m = new_model(e.env, {0}, {0}, {1});
  SolverEnv* env = m->Env;
  int row[] = {2, 1, 1}, col[] = {1, 2, 1};
  double val[] = {1.0, 2.0, 0.0};
  std::int64_t count = 3;
  // Entry (2, 1) is turned to (1, 2) and added to the one already there, 1 + 2 = 3, and the zero
  // at (1, 1) is dropped, so one triplet is left.
  ASSERT_EQ(misc_q_triplets_canonicalize(env, &count, row, col, val), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(col[0], 2);
  EXPECT_EQ(val[0], 3.0);
  // Groups {0, 2}, {1} (not selected), {2, 1}: item 2 lies in groups 0 and 2.
  const int select[] = {1, 0, 2}, gstart[] = {0, 2, 3, 5}, member[] = {0, 2, 1, 2, 1};
  int* start = nullptr;
  int* list = nullptr;
  // Any nonzero select value picks a group. Item 0 lies in group 0, item 1 in group 2 and item 2
  // in both, so the counts 1, 1, 2 give the starts {0, 1, 2, 4}, with the groups of an item in
  // ascending order.
  ASSERT_EQ(misc_transpose_selected(env, 3, 3, select, gstart, nullptr, member, &start, &list), 0);
  EXPECT_EQ(std::vector<int>(start, start + 4), (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{0, 2, 0, 2}));
  // Both arrays were allocated by the call and belong to the caller. They go back through the
  // model's environment, so this has to happen before the model is freed.
  malloc_free(env, start);
  malloc_free(env, list);
  QRXfreemodel(m);
}

}  // namespace
