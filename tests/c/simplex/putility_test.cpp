// The primal driver's own decisions: phase one on an infeasible model, parking of a
// free variable with an empty column, the iteration limit against a start that is
// already optimal, and the shifts of perturbation and shifting, which the values
// recomputed from the shifted right-hand side must reproduce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dual_support.h"
#include "lp/lpsol.h"
#include "runtime/timer.h"
#include "simplex/primini.h"
#include "simplex/putility.h"
#include "simplex/updbas.h"

using dualtest::Env;
using dualtest::LpData;
using dualtest::Model;

namespace {

constexpr double kInf = 1e30;

int run(Model& md) {
  WorkTimer timer;
  timer_init(&timer, 0);
  return sopt_dispatch_primal(md.model, &timer);
}

// x1 + x2 <= 1 and x1 + x2 >= 2.
LpData contradiction() {
  LpData d;
  const int r0 = d.add_row('<', 1), r1 = d.add_row('>', 2);
  d.add_col(1, 0, kInf, {{r0, 1}, {r1, 1}});
  d.add_col(1, 0, kInf, {{r0, 1}, {r1, 1}});
  return d;
}

// An infeasible model: phase one drops the objective and tightens its tolerance once to
// min(PivotTol, 1e-9) before it reports 3; deeper sub-MIPs keep the tolerance.
TEST(PrimalPhaseOne, InfeasibleModelTightensOnceThenDecides) {
  Env e;
  for (int depth : {0, 2}) {
    Model md(e.env, contradiction());
    double work = 0;
    ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
    SimplexWork& w = *md.w();
    w.SubMipLevel = depth;
    ASSERT_EQ(run(md), 0);
    EXPECT_EQ(w.Status, 3) << depth;
    const PrimalPricing<double>& pp = *w.primal_pricing<double>();
    EXPECT_EQ(pp.Composite, 0) << depth;
    EXPECT_EQ(pp.PhaseOneTol, depth <= 1 ? std::min(w.PivotTol, 1e-9) : 1e-7) << depth;
  }
}

// min x0 - x1 s.t. x0 + x1 <= 4 with a free x2 that has no column entry: with zero cost
// it is parked and leaves the run as a free nonbasic variable at 0; with a cost the
// model is unbounded.
TEST(PrimalEdge, FreeVariableWithAnEmptyColumn) {
  Env e;
  for (double cost : {0.0, 1.0}) {
    LpData d;
    const int r0 = d.add_row('<', 4);
    d.add_col(1, 0, kInf, {{r0, 1}});
    d.add_col(-1, 0, kInf, {{r0, 1}});
    d.add_col(cost, -kInf, kInf, {});
    Model md(e.env, d);
    double work = 0;
    ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
    ASSERT_EQ(run(md), 0);
    SimplexWork& w = *md.w();
    if (cost == 0) {
      EXPECT_EQ(w.Status, 2);
      EXPECT_NEAR(w.DataSense * w.ObjValue, -4, 1e-12);
      EXPECT_EQ(w.VarStatus[2], -3);
      EXPECT_EQ(w.ParkedCount, 0);
    } else {
      EXPECT_EQ(w.Status, 5);
    }
  }
}

// IterationLimit 0 stops before the first iteration, unless the first price step
// already decides: a slack basis that is optimal ends with 2.
TEST(PrimalEdge, IterationLimitZeroAfterTheFirstPriceStep) {
  Env e;
  LpData d;  // min x0 + x1 s.t. x0 + x1 <= 3: the slack basis is optimal
  const int r0 = d.add_row('<', 3);
  d.add_col(1, 0, 5, {{r0, 1}});
  d.add_col(1, 0, 5, {{r0, 1}});
  Model md(e.env, d);
  QRXsetdblparam(md.env(), "IterationLimit", 0);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
  ASSERT_EQ(run(md), 0);
  EXPECT_EQ(md.w()->Status, 2);
  EXPECT_EQ(md.w()->Iters, 0);
}

// A work area at its first factorization: the warm start, the factor and the values.
void start(Model& md) {
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
  SimplexWork& w = *md.w();
  ASSERT_EQ(primini_warm_start<double>(md.model, nullptr, &work), 0);
  int rc;
  do rc = updbas_update_factor<double>(w, &work);
  while (rc == 1);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(putility_recompute_primal<double>(w, 0, &work), 0);
}

// Positions and values by variable, for comparing two states of one basis.
std::vector<double> values_by_var(const SimplexWork& w) {
  std::vector<double> v(w.Cols + w.Rows, 0.0);
  const BasisFactor<double>& f = *w.Factor;
  for (int p = 0; p < w.Rows; ++p) v[f.Header[p]] = w.Bank.BasicValue[p];
  return v;
}

// Degenerate basic variables at their lower bound move into their range by steps
// between PerturbBase and twice it, never across the opposite bound; the shifts are
// booked so that the values recomputed from the shifted right-hand side are the same;
// the perturbation size grows threefold.
TEST(PrimalShifts, PerturbationIsBookedAsRightHandSideShifts) {
  Env e;
  LpData d;  // rows with zero right-hand side: every slack sits on its lower bound
  const int r0 = d.add_row('<', 0), r1 = d.add_row('<', 0), r2 = d.add_row('<', 1e-9);
  d.add_col(-1, 0, 1, {{r0, 1}, {r1, -1}});
  d.add_col(-1, 0, 1, {{r1, 1}, {r2, 2}});
  Model md(e.env, d);
  QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
  start(md);
  SimplexWork& w = *md.w();
  const double c = w.PerturbBase;
  ASSERT_GT(c, 0);
  std::vector<char> before(w.BasicBoundCode, w.BasicBoundCode + w.Rows);
  const std::vector<double> x0 = values_by_var(w);
  putility_perturb_degenerate<double>(w);
  EXPECT_EQ(w.PerturbState, 2);
  EXPECT_EQ(w.PerturbIter, -1);
  EXPECT_EQ(w.PerturbBase, 3 * c);
  const std::vector<double> x1 = values_by_var(w);
  for (int p = 0; p < w.Rows; ++p) {
    const int j = w.Factor->Header[p];
    if (before[p] != 'L') continue;
    const double step = x1[j] - x0[j];
    EXPECT_GE(step, c * (1 - 1e-12)) << p;
    EXPECT_LE(step, 2 * c * (1 + 1e-12)) << p;
    EXPECT_EQ(w.BasicBoundCode[p], 'N') << p;
  }
  double work = 0;
  ASSERT_EQ(putility_recompute_primal<double>(w, 0, &work), 0);
  const std::vector<double> x2 = values_by_var(w);
  for (std::size_t k = 0; k < x1.size(); ++k) EXPECT_NEAR(x2[k], x1[k], 1e-15) << k;
}

// Once a run has removed its perturbation, the periodic degeneracy check perturbs no
// more: a new, threefold larger perturbation would be removed again at the next
// optimum, and its removal leaves infeasibilities that the run must repair once more
// (on large degenerate models a cycle of hundreds of thousands of iterations). A work
// area that has not removed one still perturbs under the same check.
TEST(PrimalShifts, NoPerturbationAfterTheShiftsWereRemoved) {
  Env e;
  LpData d;  // degenerate at the slack basis and at the optimum
  const int r0 = d.add_row('<', 0), r1 = d.add_row('<', 0), r2 = d.add_row('<', 1);
  d.add_col(-1, 0, 1, {{r0, 1}, {r1, -1}, {r2, 1}});
  d.add_col(-1, 0, 1, {{r1, 1}, {r0, -1}, {r2, 1}});
  for (const bool solvedFirst : {false, true}) {
    Model md(e.env, d);
    QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
    if (solvedFirst) QRXsetintparam(md.env(), "QUOR_PAR_PERTURBITER", 0);
    start(md);
    SimplexWork& w = *md.w();
    const double c0 = w.PerturbBase;
    if (solvedFirst) {
      ASSERT_EQ(w.PerturbState, 2);  // perturbed at the first value computation
      ASSERT_EQ(run(md), 0);
      ASSERT_EQ(w.Status, 2);
      EXPECT_NEAR(w.DataSense * w.ObjValue, -1, 1e-12);
      EXPECT_EQ(w.PerturbState, 0);
      EXPECT_EQ(w.PerturbBase, c0);  // no second perturbation in the run
      // Back to a fresh factor for a value computation on the final basis.
      w.Status = 1;
      w.FactorWord = 1;
      double work = 0;
      int rc;
      do rc = updbas_update_factor<double>(w, &work);
      while (rc == 1);
      ASSERT_EQ(rc, 0);
    }
    // The periodic check is due and every iteration since the last one was degenerate.
    w.SnapRestored = 0;
    w.FactorWord = 0;
    w.RefactorCount = 1;
    w.PerturbCheckIter = w.Iters;
    w.Iters += 10;
    w.DegenMark = w.DegenCount;
    w.DegenCount += 10;
    const double base = w.PerturbBase;
    double work = 0;
    ASSERT_EQ(putility_recompute_primal<double>(w, 0, &work), 0);
    EXPECT_EQ(w.PerturbState, solvedFirst ? 0 : 2) << "solved first " << solvedFirst;
    EXPECT_EQ(w.PerturbBase, solvedFirst ? base : 3 * base) << "solved first " << solvedFirst;
  }
}

// Infeasible basic variables are shifted into their bounds: a slack of a violated '='
// row (zero range) becomes 'X', of a violated '<' row 'L' or 'N'; recomputing from the
// shifted right-hand side reproduces the shifted values.
TEST(PrimalShifts, ShiftingInfeasibleVariablesIntoTheirBounds) {
  Env e;
  LpData d;  // x0 >= 2 forces the slacks of both rows below 0
  const int r0 = d.add_row('=', -3), r1 = d.add_row('<', -1);
  d.add_col(1, 2, 4, {{r0, 1}, {r1, 1}});
  Model md(e.env, d);
  QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
  start(md);
  SimplexWork& w = *md.w();
  ASSERT_EQ(w.InfeasCount, 2);
  putility_shift_infeasible<double>(w);
  EXPECT_EQ(w.PerturbState, 2);
  const std::vector<double> x1 = values_by_var(w);
  for (int p = 0; p < w.Rows; ++p) {
    const int j = w.Factor->Header[p];
    ASSERT_GE(j, w.Cols);
    const char want = j - w.Cols == r0 ? 'X' : 0;
    if (want) {
      EXPECT_EQ(w.BasicBoundCode[p], want);
    }
    EXPECT_GE(x1[j], 0.0) << j;
  }
  double work = 0;
  ASSERT_EQ(putility_recompute_primal<double>(w, 0, &work), 0);
  EXPECT_EQ(w.InfeasCount, 0);
  const std::vector<double> x2 = values_by_var(w);
  for (std::size_t k = 0; k < x1.size(); ++k) EXPECT_NEAR(x2[k], x1[k], 1e-15) << k;
}

// The first value computation after a restored snapshot shifts the infeasible basic
// variables into their bounds and goes on in phase two; only a crossover start that is
// feasible and dual feasible before any iteration keeps its values (and no shift).
TEST(PrimalShifts, RestoredSnapshotShiftsUnlessACleanCrossoverStart) {
  struct Case {
    double rhs;      // of the '<' rows: -1 leaves both slacks below 0, 5 feasible
    int crossover;
    int perturbState;
  };
  for (const Case c : {Case{-1, 0, 2}, Case{-1, 1, 2}, Case{5, 0, 2}, Case{5, 1, 0}}) {
    Env e;
    LpData d;
    const int r0 = d.add_row('<', c.rhs), r1 = d.add_row('<', c.rhs);
    d.add_col(1, 2, 4, {{r0, 1}, {r1, 1}});
    Model md(e.env, d);
    QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
    start(md);
    SimplexWork& w = *md.w();
    ASSERT_EQ(w.InfeasCount, c.rhs < 0 ? 2 : 0);
    ASSERT_EQ(w.PerturbState, 0);
    w.SnapRestored = 1;
    w.Iters = 0;
    w.CrossoverState = c.crossover;
    w.DualInfeas = 0;
    double work = 0;
    ASSERT_EQ(putility_recompute_primal<double>(w, 0, &work), 0);
    EXPECT_EQ(w.SnapRestored, 0);
    EXPECT_EQ(w.InfeasCount, 0) << c.rhs << " " << c.crossover;
    EXPECT_EQ(w.PerturbState, c.perturbState) << c.rhs << " " << c.crossover;
  }
}

// A progress line compares the infeasibility with the one the previous line printed,
// whatever value recomputations found in between: falling infeasibility is progress.
TEST(PrimalShifts, ProgressLinesCompareWithThePreviousLine) {
  Env e;
  LpData d;
  const int r0 = d.add_row('=', -3), r1 = d.add_row('<', -1);
  d.add_col(1, 2, 4, {{r0, 1}, {r1, 1}});
  Model md(e.env, d);
  QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
  start(md);
  SimplexWork& w = *md.w();
  putility_log_line<double>(w, nullptr);
  const double first = w.PrimalInfeas;
  const int stalls = w.StallLines;  // the first line has nothing to compare with
  ASSERT_GT(first, 1e-7);
  putility_shift_infeasible<double>(w);  // the infeasibility is gone
  double work = 0;
  ASSERT_EQ(putility_recompute_primal<double>(w, 0, &work), 0);
  EXPECT_EQ(w.PrimalInfeas, first);
  putility_log_line<double>(w, nullptr);
  EXPECT_EQ(w.PrimalInfeas, 0);
  EXPECT_EQ(w.StallLines, stalls);
  putility_log_line<double>(w, nullptr);  // nothing changed since: no progress
  EXPECT_EQ(w.StallLines, stalls + 1);
}

}  // namespace

namespace {

// A model past the size where the warm start makes cheap pivots in batches before the
// first iteration of the loop: a sparse LP with 10050 '<' rows whose slack basis is
// feasible and many columns attractive. The batches pivot (the iteration count grows
// before the loop), leave a basis that factors, and the run ends at the dual's optimum.
TEST(PrimalBulk, BatchesOfPivotsBeforeTheLoop) {
  Env e;
  const int m = 10050, n = 15000;
  LpData d;
  std::mt19937 g(5);
  std::uniform_int_distribution<int> row(0, m - 1);
  std::uniform_real_distribution<double> val(1, 3), cost(-1, 1);
  for (int i = 0; i < m; ++i) d.add_row('<', 10);
  for (int j = 0; j < n; ++j) {
    const int a = row(g);
    int b = row(g);
    if (b == a) b = (a + 1) % m;
    d.add_col(cost(g), 0, 5, {{a, val(g)}, {b, val(g)}});
  }
  Model ref(e.env, d);
  const dualtest::Outcome want = dualtest::run_dual(ref, 5);
  ASSERT_EQ(want.status, 2);

  Model md(e.env, d);
  QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
  SimplexWork& w = *md.w();
  ASSERT_EQ(primini_warm_start<double>(md.model, nullptr, &work), 0);
  EXPECT_GT(w.Iters, 500);
  EXPECT_EQ(w.StartKind, 1);
  w.Iters = 0;
  w.TotalIters = 0;
  w.Factor->SlackBasis = 0;
  ASSERT_EQ(run(md), 0);
  ASSERT_EQ(w.Status, 2);
  EXPECT_NEAR(w.DataSense * w.ObjValue, want.obj, 1e-9 * (1 + std::fabs(want.obj)));
  // The point is feasible (rows checked sparsely; a dense basis check is too big here).
  std::vector<double> x(n), act(m, 0.0);
  ASSERT_EQ(lpsol_get_x_slack(md.model, x.data(), nullptr), 0);
  for (int j = 0; j < n; ++j) {
    EXPECT_GE(x[j], -1e-9);
    EXPECT_LE(x[j], 5 + 1e-9);
    for (auto [i, v] : d.cols[j]) act[i] += v * x[j];
  }
  for (int i = 0; i < m; ++i) EXPECT_LE(act[i], 10 + 1e-8) << i;
}

}  // namespace

namespace {

// Every crash setting (automatic, none, triangular, penalty) starts a run that reaches
// the dual's optimum; the penalty crash may leave superbasic variables, which the run
// brings to a bound or into the basis.
TEST(PrimalCrash, EveryCrashReachesTheOptimum) {
  Env e;
  for (int crash : {-1, 0, 1, 2})
    for (unsigned seed = 1; seed <= 40; ++seed) {
      const LpData d = dualtest::random_lp(seed, 4 + seed % 13, 5 + (seed * 5) % 23, 0.35);
      Model ref(e.env, d);
      const dualtest::Outcome want = dualtest::run_dual(ref, 5);
      ASSERT_EQ(want.status, 2) << "seed " << seed;
      Model md(e.env, d);
      QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", crash);
      double work = 0;
      ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
      ASSERT_EQ(run(md), 0);
      SimplexWork& w = *md.w();
      ASSERT_EQ(w.Status, 2) << "seed " << seed << " crash " << crash;
      EXPECT_NEAR(w.DataSense * w.ObjValue, want.obj, 1e-7 * (1 + std::fabs(want.obj)))
          << "seed " << seed << " crash " << crash;
      EXPECT_EQ(w.SuperCount, 0);
      const dualtest::Check k = dualtest::check_basis(d, w, 1e-7);
      EXPECT_TRUE(k.ok) << "seed " << seed << " crash " << crash << ": " << k.why;
    }
}

}  // namespace
