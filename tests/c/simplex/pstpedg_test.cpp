// Steepest-edge and devex pricing of the primal simplex on small work areas: the
// multipliers and reduced costs against dense arithmetic, the kept candidate list and
// the pick against an independent ranking, the reduced-cost update, the steepest-edge
// weights after pivots against the reference-framework weights of the new basis
// computed from scratch (and the dual steepest-edge weights kept for a later dual run),
// the devex update, the framework reset, and the pivot rows against dense rho'A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "dual_support.h"
#include "solve_support.h"
#include "runtime/malloc.h"
#include "simplex/pstpedg.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"

using dualtest::LpData;

namespace {

// m rows ('<', the last one '='), n columns in [0, 10] with random entries; every
// column has at least one entry so that bases of mixed columns are rarely singular.
LpData random_lp(int m, int n, double density, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  LpData d;
  for (int i = 0; i < m; ++i) d.add_row(i + 1 == m ? '=' : '<', 1 + i);
  for (int j = 0; j < n; ++j) {
    std::vector<std::pair<int, double>> e;
    for (int i = 0; i < m; ++i)
      if (u(g) < density || i == j % m) e.push_back({i, (u(g) < 0.5 ? -1 : 1) * (0.5 + 2 * u(g))});
    d.add_col(u(g) * 4 - 2, 0, 10, e);
  }
  return d;
}

// 0, the powers of two from the first one above tol, 58 of them, then infinity.
void fill_levels(double* table, double tol) {
  double t = 1;
  while (t > tol) t /= 2;
  while (!(t > tol)) t *= 2;
  table[0] = 0;
  for (int k = 1; k <= 58; ++k, t *= 2) table[k] = t;
  table[59] = std::numeric_limits<double>::infinity();
}

// A primal work area of type Real with a factored basis and the row-wise copy.
template <class Real>
struct Fx {
  dualtest::Env e;
  std::unique_ptr<dualtest::Model> md;
  SimplexWork* w = nullptr;
  PrimalPricing<Real>* pp = nullptr;
  int n = 0, m = 0;

  Fx(const LpData& d, const std::vector<int>& basic, int scheme) {
    md = std::make_unique<dualtest::Model>(e.env, d);
    QRXsetintparam(md->env(), "Quad", real_is_quad<Real> ? 1 : 0);
    EXPECT_EQ(lpini_build_work(md->model, 0, nullptr), 0);
    w = md->w();
    n = w->Cols;
    m = w->Rows;
    EXPECT_EQ(sopt_alloc_primal_pricing<Real>(*w), 0);
    pp = w->primal_pricing<Real>();
    fill_levels(pp->LevelTable, w->OptTol);
    pp->PhaseOneTol = 1e-7;
    pp->InfeasWeight = 1;
    pp->Composite = 1;
    pp->Phase = 2;
    w->PricingScheme = scheme;
    for (int j = 0; j < n + m; ++j) w->VarStatus[j] = -1;
    for (int p = 0; p < m; ++p) {
      w->VarStatus[basic[p]] = p;
      f().Header[p] = basic[p];
    }
    EXPECT_EQ(factor_update(1), 0);
    EXPECT_EQ(rowmat_refresh_primal(w->Env, *w, nullptr), 0);
  }
  BasisFactor<Real>& f() { return *w->factor<Real>(); }
  WorkBank<Real>& bank() { return w->bank<Real>(); }
  // A refactorization (word 1) or the update of the pending basis change (word 0).
  int factor_update(int word) {
    w->FactorWord = word;
    int rc;
    do rc = updbas_update_factor<Real>(*w, nullptr);
    while (rc == 1);
    w->FactorWord = 0;
    return rc == 10014 ? 0 : rc;
  }
  // Column j of [A I], dense.
  std::vector<double> column(int j) const {
    std::vector<double> c(m, 0.0);
    if (j >= n) {
      c[j - n] = 1;
      return c;
    }
    for (std::int64_t k = w->ColStart[j]; k < w->ColStart[j] + w->ColLen[j]; ++k) c[w->RowIndex[k]] += w->ColValue[k];
    return c;
  }
  dualtest::Dense basis() const {
    std::vector<double> b(static_cast<std::size_t>(m) * m);
    for (int p = 0; p < m; ++p) {
      const std::vector<double> c = column(w->factor<Real>()->Header[p]);
      for (int i = 0; i < m; ++i) b[static_cast<std::size_t>(i) * m + p] = c[i];
    }
    return dualtest::Dense(b, m);
  }
  std::vector<double> alpha(int j) const { return basis().solve(column(j)); }
  std::vector<double> rho(int r) const {
    std::vector<double> e(m, 0.0);
    e[r] = 1;
    return basis().solve_transposed(e);
  }
  static double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
  }
  // Reference-framework weights of the current basis: [j in F] + sum over the positions
  // whose basic variable is in F of alpha_pj^2; 0 for basic variables.
  std::vector<double> framework_weights() const {
    std::vector<double> want(n + m, 0.0);
    for (int j = 0; j < n + m; ++j) {
      if (w->VarStatus[j] >= 0) continue;
      const std::vector<double> a = alpha(j);
      double s = w->NonbasicFlag[j] ? 1 : 0;
      for (int p = 0; p < m; ++p)
        if (w->NonbasicFlag[w->factor<Real>()->Header[p]]) s += a[p] * a[p];
      want[j] = s;
    }
    return want;
  }
  // ||e_p' B^-1||^2 for every position.
  std::vector<double> dual_weights() const {
    std::vector<double> d(m);
    for (int p = 0; p < m; ++p) {
      const std::vector<double> r = rho(p);
      d[p] = dot(r, r);
    }
    return d;
  }
  // The driver's basis change up to the weight update: q enters at position r moving
  // down or up, the leaving variable takes status leaveStatus. Returns the pivot.
  double basis_change(int q, int r, bool down, int leaveStatus) {
    w->EnterVar = q;
    simplex_ftran_entering<Real>(*w, down ? 1 : 0, nullptr);
    SparseVector<Real>& pc = bank().PivotCol;
    double piv = 0;
    if (pc.Count < 0) {
      piv = static_cast<double>(pc.Value[r]);
      pc.Value[r] = 0;
    } else {
      for (int k = 0; k < pc.Count; ++k)
        if (pc.Index[k] == r) {
          piv = static_cast<double>(pc.Value[k]);
          pc.Index[k] = pc.Index[pc.Count - 1];
          pc.Value[k] = pc.Value[pc.Count - 1];
          --pc.Count;
          break;
        }
    }
    if (down) piv = -piv;
    const int p = f().Header[r];
    w->VarStatus[q] = r;
    w->VarStatus[p] = leaveStatus;
    if (q < n) rowmat_remove_column(w->RowMat, *w, q);
    if (p < n) rowmat_add_column(w->RowMat, *w, p, 1.0);
    f().Header[r] = q;
    w->LeaveRow = r;
    w->LeaveVar = p;
    w->PivotByCol = piv;
    return piv;
  }
  // Entries of a row vector by variable (dense or sparse).
  std::vector<double> row_values(const SparseVector<Real>& v) const {
    std::vector<double> x(n + m, 0.0);
    if (v.Count < 0)
      for (int j = 0; j < n + m; ++j) x[j] = static_cast<double>(v.Value[j]);
    else
      for (int k = 0; k < v.Count; ++k) x[v.Index[k]] += static_cast<double>(v.Value[k]);
    return x;
  }
};

template <class Real>
class PstpedgTyped : public ::testing::Test {};
using Types = ::testing::Types<double, Quad>;
TYPED_TEST_SUITE(PstpedgTyped, Types);

// ---- multipliers and full pricing ---------------------------------------------------

struct PhaseCase {
  const char* name;
  int infeasCount;
  int composite;
  int objFlag;
};

TYPED_TEST(PstpedgTyped, MultipliersAndReducedCostsMatchDenseArithmetic) {
  using Real = TypeParam;
  const PhaseCase cases[] = {{"phase two", 0, 1, 1}, {"composite phase one", 2, 1, 1}, {"pure phase one", 2, 0, 0}};
  const LpData d = random_lp(4, 7, 0.6, 11);
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fx<Real> fx(d, {0, 9, 2, 5}, 1);
    SimplexWork& w = *fx.w;
    const int n = fx.n, m = fx.m;
    fx.pp->InfeasWeight = 5;
    w.InfeasCount = c.infeasCount;
    fx.pp->Composite = c.composite;
    for (int p = 0; p < m; ++p) w.BasicBoundCode[p] = 'N';
    if (c.infeasCount) {
      w.BasicBoundCode[1] = 'B';
      w.BasicBoundCode[3] = 'A';
    }
    // Statuses of every kind among the nonbasic ones.
    w.VarStatus[1] = -2;
    w.VarStatus[3] = -3;
    w.VarStatus[4] = -4;
    w.VarStatus[n + 0] = -5;
    fx.pp->MultState = 0;
    fx.pp->DualUpdate = 1;
    pstpedg_update_duals<Real>(w, nullptr);
    EXPECT_EQ(fx.pp->MultState, 1);
    EXPECT_EQ(fx.pp->DualUpdate, 0);
    std::vector<double> cb(m);
    for (int p = 0; p < m; ++p) {
      const int j = fx.f().Header[p];
      cb[p] = (c.infeasCount == 0 || c.composite) ? w.Obj[j] : 0.0;
      if (w.BasicBoundCode[p] == 'B') cb[p] -= 5;
      if (w.BasicBoundCode[p] == 'A') cb[p] += 5;
    }
    const std::vector<double> y = fx.basis().solve_transposed(cb);
    for (int i = 0; i < m; ++i) EXPECT_NEAR(static_cast<double>(fx.pp->Multipliers[i]), y[i], 1e-12) << "y" << i;

    const double tol = 0.05;
    pstpedg_full_pricing<Real>(w, c.objFlag, tol, nullptr);
    int count = 0;
    double sum = 0, top = 0;
    for (int j = 0; j < n + m; ++j) {
      const int st = w.VarStatus[j];
      double want = 0;
      if (st == -1 || st == -2 || st == -3) {
        want = (c.objFlag && j < n ? w.Obj[j] : 0.0) - Fx<Real>::dot(fx.column(j), y);
        if (st == -3 || (st == -1 && want < -tol) || (st == -2 && want > tol)) {
          ++count;
          sum += std::fabs(want);
          top = std::max(top, std::fabs(want));
        }
      }
      EXPECT_NEAR(static_cast<double>(fx.bank().RedCost[j]), want, 1e-12) << "d" << j;
    }
    EXPECT_EQ(w.ArtBoundCount, count);
    EXPECT_NEAR(w.DualInfeas, sum, 1e-12);
    EXPECT_NEAR(w.DualInfeasMax, top, 1e-12);
  }
}

TEST(Pstpedg, PendingMultiplierChangeIsAddedWithoutSmallDenseEntries) {
  Fx<double> fx(random_lp(4, 6, 0.6, 3), {6, 7, 8, 9}, 1);
  SimplexWork& w = *fx.w;
  PrimalPricing<double>& pp = *fx.pp;
  for (int i = 0; i < 4; ++i) pp.Multipliers[i] = i;
  SparseVector<double>& dy = fx.bank().RhoRow;
  dy.Count = -1;
  const double dense[] = {0.5, 1e-16, -2, 0};
  for (int i = 0; i < 4; ++i) dy.Value[i] = dense[i];
  pp.MultState = 2;
  pstpedg_update_duals<double>(w, nullptr);
  EXPECT_EQ(pp.MultState, 1);
  const double wantDense[] = {0.5, 1, 0, 3};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(pp.Multipliers[i], wantDense[i]);
  // A sparse change counts in full, however small.
  dy.Count = 2;
  dy.Index[0] = 1;
  dy.Value[0] = 1e-16;
  dy.Index[1] = 3;
  dy.Value[1] = 1;
  pp.MultState = 2;
  pstpedg_update_duals<double>(w, nullptr);
  EXPECT_DOUBLE_EQ(pp.Multipliers[1], 1 + 1e-16);
  EXPECT_DOUBLE_EQ(pp.Multipliers[3], 4);
}

// ---- the kept list and the pick -------------------------------------------------------

// What the rebuild must keep and choose, worked out from the definitions: with a free
// variable, the top class and every free variable; otherwise the class of the best
// score and everything in it; the choice is the first free one, else the best score
// (the first one on ties).
struct Expected {
  int level = 0;
  std::set<int> list;
  int chosen = -1;
};

Expected expected_pick(const SimplexWork& w, const PrimalPricing<double>& pp, double tol) {
  Expected x;
  const int nm = w.Cols + w.Rows;
  std::vector<double> s(nm, -1);
  bool anyFree = false;
  double best = 0;
  for (int j = 0; j < nm; ++j) {
    const int st = w.VarStatus[j];
    const double d = w.Bank.RedCost[j];
    if (st == -3) anyFree = true;
    if ((st == -1 && d < -tol) || (st == -2 && d > tol)) {
      s[j] = d * d / pp.RefWeights[j];
      best = std::max(best, s[j]);
    }
  }
  if (anyFree) {
    x.level = 58;
  } else {
    while (x.level < 58 && pp.LevelTable[x.level + 1] < best) ++x.level;
  }
  // The list keeps the scan order: the first free variable is the first one listed.
  int firstFree = -1, bestVar = -1;
  double bestIn = -1;
  for (int j = 0; j < nm; ++j) {
    if (w.VarStatus[j] == -3) {
      x.list.insert(j);
      if (firstFree < 0) firstFree = j;
    } else if (s[j] > pp.LevelTable[x.level]) {
      x.list.insert(j);
      if (s[j] > bestIn) {
        bestVar = j;
        bestIn = s[j];
      }
    }
  }
  x.chosen = firstFree >= 0 ? firstFree : bestVar;
  return x;
}

std::set<int> kept(const PrimalPricing<double>& pp) {
  return std::set<int>(pp.CandidateList, pp.CandidateList + pp.ListLen);
}

struct PickCase {
  const char* name;
  std::vector<int> status;     // of the 10 variables (6 structurals, 4 logicals)
  std::vector<double> d, wt;
  int chosen;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PstpedgPick : public ::testing::TestWithParam<PickCase> {};

TEST_P(PstpedgPick, RebuildKeepsTheTopClassAndPicksTheBest) {
  const PickCase& c = GetParam();
  Fx<double> fx(random_lp(4, 6, 0.6, 5), {6, 7, 8, 9}, 1);
  SimplexWork& w = *fx.w;
  PrimalPricing<double>& pp = *fx.pp;
  for (int j = 0; j < 10; ++j) {
    w.VarStatus[j] = c.status[j];
    w.Bank.RedCost[j] = c.d[j];
    pp.RefWeights[j] = c.wt[j];
  }
  pp.DualUpdate = 0;
  pstpedg_choose_entering<double>(w);
  EXPECT_EQ(pp.ChosenVar, c.chosen);
  EXPECT_EQ(pp.DualUpdate, 1);
  const Expected x = expected_pick(w, pp, w.OptTol);
  EXPECT_EQ(pp.Level, x.level);
  EXPECT_EQ(kept(pp), x.list);
  EXPECT_EQ(pp.ChosenVar, x.chosen);
  EXPECT_EQ(static_cast<std::size_t>(pp.ListLen), x.list.size()) << "an entry listed twice";
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, PstpedgPick,
    ::testing::Values(
        // Scores 4, 9 (0.5 class apart), 1: the best one wins.
        PickCase{"largest_score", {-1, -1, -2, 0, 1, 2, 3, -1, -1, -1}, {-2, -3, 1, 0, 0, 0, 0, 0, 0, 0},
                 {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}, 1},
        // Equal scores 9/4 and 36/16: the first one.
        PickCase{"first_on_ties", {0, 1, -1, -2, 2, 3, -1, -1, -1, -1}, {0, 0, -3, 6, 0, 0, 0, 0, 0, 0},
                 {0, 0, 4, 16, 0, 0, 1, 1, 1, 1}, 2},
        // A free variable with a tiny reduced cost goes ahead of a huge score.
        PickCase{"free_first", {-1, 0, 1, -3, 2, -3, 3, -1, -1, -1}, {-1e3, 0, 0, 1e-9, 0, 5, 0, 0, 0, 0},
                 {1e-3, 0, 0, 1, 0, 1, 0, 1, 1, 1}, 3},
        // Wrong signs, tiny violations and held variables are never attractive.
        PickCase{"nothing_attractive", {-1, -2, -4, -5, 0, 1, 2, 3, -1, -1}, {1, -1, -5, 5, 0, 0, 0, 0, -1e-9, 0},
                 {1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, -1},
        // A zero weight gives an infinite score.
        PickCase{"zero_weight", {-1, -1, 0, 1, 2, 3, -1, -1, -1, -1}, {-1e6, -1e-3, 0, 0, 0, 0, 0, 0, 0, 0},
                 {1e-6, 0, 0, 0, 0, 0, 1, 1, 1, 1}, 1}),
    [](const ::testing::TestParamInfo<PickCase>& i) { return i.param.name; });

// Seeded random states: the rebuild agrees with the independent ranking; the kept list
// is then used while it holds attractive entries and rebuilt when it went stale.
TEST(Pstpedg, RandomRebuildsAndPicksFromTheKeptList) {
  const LpData d = random_lp(5, 25, 0.4, 7);
  std::mt19937 g(23);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int rep = 0; rep < 40; ++rep) {
    Fx<double> fx(d, {25, 26, 27, 28, 29}, 1);
    SimplexWork& w = *fx.w;
    PrimalPricing<double>& pp = *fx.pp;
    w.InfeasCount = rep % 2;  // phase one tolerance on odd repetitions
    const double tol = w.InfeasCount ? pp.PhaseOneTol * pp.InfeasWeight : w.OptTol;
    for (int j = 0; j < 25; ++j) {
      const double r = u(g);
      w.VarStatus[j] = r < 0.45 ? -1 : (r < 0.9 ? -2 : (r < 0.95 && rep % 4 == 0 ? -3 : -4));
      w.Bank.RedCost[j] = (u(g) < 0.5 ? -1 : 1) * std::pow(10.0, -9 + 12 * u(g));
      pp.RefWeights[j] = std::pow(10.0, -2 + 4 * u(g));
    }
    pp.DualUpdate = 0;
    pstpedg_choose_entering<double>(w);
    const Expected x = expected_pick(w, pp, tol);
    ASSERT_EQ(pp.Level, x.level) << "rep " << rep;
    ASSERT_EQ(kept(pp), x.list) << "rep " << rep;
    ASSERT_EQ(pp.ChosenVar, x.chosen) << "rep " << rep;
    if (pp.ChosenVar < 0 || w.VarStatus[pp.ChosenVar] == -3) continue;
    // The choice turns unattractive: the next pick takes the best of the rest of the
    // list without a rebuild (the list does not change).
    const int first = pp.ChosenVar;
    const std::vector<int> before(pp.CandidateList, pp.CandidateList + pp.ListLen);
    w.Bank.RedCost[first] = 0;
    pstpedg_choose_entering<double>(w);
    int want = -1;
    double best = 0;
    for (int j : before) {
      const double dj = w.Bank.RedCost[j];
      const int st = w.VarStatus[j];
      if (!((st == -1 && dj < -tol) || (st == -2 && dj > tol))) continue;
      const double s = dj * dj / pp.RefWeights[j];
      if (want < 0 || s > best) {
        want = j;
        best = s;
      }
    }
    if (want >= 0) {
      EXPECT_EQ(pp.ChosenVar, want);
      EXPECT_EQ(std::vector<int>(pp.CandidateList, pp.CandidateList + pp.ListLen), before);
    } else {
      // Every kept entry went stale: the choice comes from a rebuild.
      const Expected y = expected_pick(w, pp, tol);
      EXPECT_EQ(pp.ChosenVar, y.chosen);
      EXPECT_EQ(kept(pp), y.list);
    }
  }
}

// ---- reduced-cost update ----------------------------------------------------------------

TEST(Pstpedg, ReducedCostUpdateKeepsTheListAndMeasuresBasicResiduals) {
  Fx<double> fx(random_lp(4, 6, 0.6, 5), {0, 1, 8, 9}, 1);
  SimplexWork& w = *fx.w;
  PrimalPricing<double>& pp = *fx.pp;
  double* d = w.Bank.RedCost;
  // Nonbasic: 2..5 structurals and logicals 6, 7; basic 0, 1, 8, 9.
  const double d0[] = {0, 0, -1, 0.5, -0.1, 2, -3e-7, 0, 0, 0};
  for (int j = 0; j < 10; ++j) {
    d[j] = d0[j];
    pp.RefWeights[j] = w.VarStatus[j] < 0 ? 1 : 0;
  }
  w.VarStatus[5] = -2;
  pp.DualUpdate = 0;
  pstpedg_choose_entering<double>(w);
  // Scores 1 (x2) and 4 (x5); level of 4: the list holds x5 alone.
  ASSERT_EQ(kept(pp), (std::set<int>{5}));
  const int level = pp.Level;

  // Row entries: x2 (score to 6.25, a class higher), x3 (turns attractive, 2.25), x4
  // (entry below the drop tolerance), logical 6 (d turns positive at its lower bound),
  // basic 8.
  SparseVector<double>& row = w.Bank.PivotRow;
  const int idx[] = {2, 3, 4, 6, 8};
  const double val[] = {1.5, 2, 1e-14, -3, 0.25};
  row.Count = 5;
  for (int k = 0; k < 5; ++k) {
    row.Index[k] = idx[k];
    row.Value[k] = val[k];
  }
  d[8] = 0.5;  // basic: the update must bring it to 0; what is left is the residual
  w.DualResidual = 0;
  pstpedg_update_reduced_costs<double>(w, 1.0);
  EXPECT_DOUBLE_EQ(d[2], -2.5);
  EXPECT_DOUBLE_EQ(d[3], -1.5);
  EXPECT_DOUBLE_EQ(d[4], -0.1);
  EXPECT_NEAR(d[6], 3 - 3e-7, 1e-15);
  EXPECT_EQ(d[8], 0);
  EXPECT_DOUBLE_EQ(w.DualResidual, 0.25);
  // The best is x2 at 6.25, a class above 4: the level rises and only entries above it
  // stay (x5 at 4 and x3 at 2.25 go).
  EXPECT_GT(pp.Level, level);
  const Expected x = expected_pick(w, pp, w.OptTol);
  EXPECT_EQ(pp.Level, x.level);
  EXPECT_EQ(kept(pp), x.list);
  pstpedg_pick_from_list<double>(w);
  EXPECT_EQ(pp.ChosenVar, 2);

  // The same update again: nothing new is listed twice.
  const int len = pp.ListLen;
  row.Count = 1;
  row.Index[0] = 2;
  row.Value[0] = 1e-3;
  pstpedg_update_reduced_costs<double>(w, 1.0);
  EXPECT_EQ(pp.ListLen, len);
}

// A seeded invariant: after any update the kept list holds every attractive variable
// above the kept class, each once, so the pick equals the best attractive variable.
TEST(Pstpedg, RandomUpdatesKeepTheBestInTheList) {
  const LpData d = random_lp(5, 30, 0.4, 9);
  Fx<double> fx(d, {30, 31, 32, 33, 34}, 1);
  SimplexWork& w = *fx.w;
  PrimalPricing<double>& pp = *fx.pp;
  std::mt19937 g(41);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int j = 0; j < 30; ++j) {
    w.VarStatus[j] = u(g) < 0.5 ? -1 : -2;
    w.Bank.RedCost[j] = (u(g) - 0.5) * 1e-3;
    pp.RefWeights[j] = 0.5 + u(g);
  }
  pp.DualUpdate = 0;
  pstpedg_choose_entering<double>(w);
  for (int it = 0; it < 60; ++it) {
    SparseVector<double>& row = w.Bank.PivotRow;
    row.Count = 0;
    for (int j = 0; j < 35; ++j)
      if (u(g) < 0.3) {
        row.Index[row.Count] = j;
        row.Value[row.Count++] = (u(g) - 0.5) * std::pow(10.0, 3 * u(g) - 2);
      }
    pstpedg_update_reduced_costs<double>(w, (u(g) - 0.5) * 0.1);
    const std::set<int> k = kept(pp);
    ASSERT_EQ(k.size(), static_cast<std::size_t>(pp.ListLen)) << "it " << it;
    int best = -1;
    double bs = 0;
    for (int j = 0; j < 30; ++j) {
      const double dj = w.Bank.RedCost[j];
      const int st = w.VarStatus[j];
      if (!((st == -1 && dj < -w.OptTol) || (st == -2 && dj > w.OptTol))) continue;
      const double s = dj * dj / pp.RefWeights[j];
      if (s > pp.LevelTable[pp.Level]) {
        ASSERT_TRUE(k.count(j)) << "it " << it << " var " << j;
      }
      if (best < 0 || s > bs) {
        best = j;
        bs = s;
      }
    }
    const bool inClass = best >= 0 && bs > pp.LevelTable[pp.Level];
    pstpedg_choose_entering<double>(w);
    if (inClass || best < 0) {
      ASSERT_EQ(pp.ChosenVar, best) << "it " << it;
    }
  }
}

// ---- weights -----------------------------------------------------------------------------

struct WeightCase {
  const char* name;
  bool slackFramework;  // framework of the slack basis instead of the starting basis
  bool staleCopy;       // pivot rows from the full matrix
  bool exactNorm;       // keep dual steepest-edge weights
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

template <class Real>
void run_steepest_edge_sequence(const WeightCase& c) {
  const int m = 5, n = 8;
  const LpData d = random_lp(m, n, 0.6, 29);
  Fx<Real> fx(d, {0, 1, 10, 3, 12}, 1);
  SimplexWork& w = *fx.w;
  PrimalPricing<Real>& pp = *fx.pp;
  if (c.exactNorm) {
    QRXsetintparam(fx.md->env(), "QUOR_PAR_EXACTNORM", 1);
    pp.DualWeights = static_cast<double*>(malloc_alloc(w.Env, m * sizeof(double)));
    ASSERT_NE(pp.DualWeights, nullptr);
  }
  for (int j = 0; j < n + m; ++j) w.NonbasicFlag[j] = c.slackFramework ? (j < n ? 1 : 0) : (w.VarStatus[j] < 0 ? 1 : 0);
  std::vector<double> start = fx.framework_weights();
  for (int j = 0; j < n + m; ++j) pp.RefWeights[j] = start[j];
  std::mt19937 g(5);
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    if (c.staleCopy) rowmat_invalidate(w.RowMat);
    // Entering: a nonbasic variable, the direction alternating; leaving: the largest pivot.
    int q;
    do q = static_cast<int>(g() % (n + m));
    while (w.VarStatus[q] >= 0);
    const std::vector<double> a = fx.alpha(q);
    int r = 0;
    for (int i = 1; i < m; ++i)
      if (std::fabs(a[i]) > std::fabs(a[r])) r = i;
    const std::vector<double> rho = fx.rho(r);
    std::vector<double> dual;
    if (c.exactNorm) {
      dual = fx.dual_weights();
      for (int i = 0; i < m; ++i) pp.DualWeights[i] = dual[i];
    }
    const double piv = fx.basis_change(q, r, step % 2 == 1, -1);
    EXPECT_NEAR(piv, a[r], 1e-12 * (1 + std::fabs(a[r])));
    const int p = w.LeaveVar;
    ASSERT_EQ(pstpedg_update_weights<Real>(w, nullptr), 0);
    EXPECT_NEAR(w.MaxVal, a[r], 1e-10 * (1 + std::fabs(a[r])));

    // The pivot row: rho'a_j of the old basis over the nonbasic variables (all
    // variables from the full matrix).
    const std::vector<double> got = fx.row_values(fx.bank().PivotRow);
    for (int j = 0; j < n + m; ++j) {
      const bool listed = c.staleCopy || j >= n || w.VarStatus[j] < 0;
      const double want = listed ? Fx<Real>::dot(rho, fx.column(j)) : 0.0;
      EXPECT_NEAR(got[j], want, 1e-10) << "row entry " << j;
    }
    // Weights against the framework weights of the new basis.
    const std::vector<double> want = fx.framework_weights();
    bool reset = false;
    for (int j = 0; j < n + m; ++j)
      if (w.VarStatus[j] < 0 && j != p && want[j] < 1e-10) reset = true;
    for (int j = 0; j < n + m; ++j) {
      if (reset) {
        EXPECT_EQ(pp.RefWeights[j], w.VarStatus[j] < 0 ? 1.0 : 0.0) << "weight " << j;
        EXPECT_EQ(w.NonbasicFlag[j], w.VarStatus[j] < 0 ? 1 : 0) << "flag " << j;
      } else if (w.VarStatus[j] < 0) {
        EXPECT_NEAR(pp.RefWeights[j], want[j], 1e-9 * (1 + want[j])) << "weight " << j;
      }
    }
    if (!reset) {
      EXPECT_EQ(pp.RefWeights[q], w.NonbasicFlag[q] ? 1.0 : 0.0);
    }
    if (c.exactNorm) {
      const std::vector<double> dw = fx.dual_weights();
      for (int i = 0; i < m; ++i)
        EXPECT_NEAR(pp.DualWeights[i], std::max(1e-8, dw[i]), 1e-9 * (1 + dw[i])) << "dual weight " << i;
    }
    // The factor takes the change as an update (with the row spike the weight update
    // left), so the next step solves with the new basis.
    ASSERT_EQ(fx.factor_update(0), 0);
    if (!c.staleCopy) {
      ASSERT_EQ(rowmat_is_valid(w.RowMat), 1);
    }
  }
}

class PstpedgWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(PstpedgWeights, SteepestEdgeWeightsFollowTheFrameworkDouble) { run_steepest_edge_sequence<double>(GetParam()); }
TEST_P(PstpedgWeights, SteepestEdgeWeightsFollowTheFrameworkQuad) { run_steepest_edge_sequence<Quad>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Frameworks, PstpedgWeights,
                         ::testing::Values(WeightCase{"fresh", false, false, false},
                                           WeightCase{"earlier_basis", true, false, false},
                                           WeightCase{"full_matrix_rows", true, true, false},
                                           WeightCase{"dual_weights_kept", false, false, true}),
                         [](const ::testing::TestParamInfo<WeightCase>& i) { return i.param.name; });

TEST(Pstpedg, SteepestEdgeWeightBelowTheFloorResetsTheFramework) {
  const int m = 5, n = 8;
  Fx<double> fx(random_lp(m, n, 0.6, 29), {0, 1, 10, 3, 12}, 1);
  SimplexWork& w = *fx.w;
  PrimalPricing<double>& pp = *fx.pp;
  for (int j = 0; j < n + m; ++j) {
    w.NonbasicFlag[j] = w.VarStatus[j] < 0 ? 1 : 0;
    pp.RefWeights[j] = w.VarStatus[j] < 0 ? 1 : 0;
  }
  // Entering x2 at its largest pivot; a nonbasic j of the pivot row gets the weight
  // that the update brings to 1e-11 (its exact change worked out densely).
  const int q = 2;
  const std::vector<double> a = fx.alpha(q);
  int r = 0;
  for (int i = 1; i < m; ++i)
    if (std::fabs(a[i]) > std::fabs(a[r])) r = i;
  const std::vector<double> rho = fx.rho(r);
  int j = -1;
  for (int k = 0; k < n + m && j < 0; ++k)
    if (w.VarStatus[k] < 0 && k != q && std::fabs(Fx<double>::dot(rho, fx.column(k))) > 0.1) j = k;
  ASSERT_GE(j, 0);
  const std::vector<double> before = fx.framework_weights();
  fx.basis_change(q, r, false, -2);
  const std::vector<double> after = fx.framework_weights();
  pp.RefWeights[j] = 1e-11 - (after[j] - before[j]);
  ASSERT_EQ(pstpedg_update_weights<double>(w, nullptr), 0);
  for (int k = 0; k < n + m; ++k) {
    EXPECT_EQ(pp.RefWeights[k], w.VarStatus[k] < 0 ? 1.0 : 0.0) << k;
    EXPECT_EQ(w.NonbasicFlag[k], w.VarStatus[k] < 0 ? 1 : 0) << k;
  }
  EXPECT_EQ(pp.RefWeights[w.LeaveVar], 1.0);
  EXPECT_EQ(pp.RefWeights[q], 0.0);
}

TEST(Pstpedg, DevexWeightsAfterABasisChange) {
  const int m = 5, n = 8;
  const LpData d = random_lp(m, n, 0.6, 31);
  for (int leaveFramework = 0; leaveFramework < 2; ++leaveFramework) {
    SCOPED_TRACE(leaveFramework);
    Fx<double> fx(d, {0, 1, 10, 3, 12}, 2);
    SimplexWork& w = *fx.w;
    PrimalPricing<double>& pp = *fx.pp;
    // Varied weights; the basic x1 and logical 12 outside the framework (weight 0).
    for (int j = 0; j < n + m; ++j) pp.RefWeights[j] = 1 + 0.37 * j;
    pp.RefWeights[1] = 0;
    pp.RefWeights[12] = 0;
    const std::vector<double> w0(pp.RefWeights, pp.RefWeights + n + m);
    w.DevexRatioSum = 0;
    w.DevexCount = 1;
    const int q = 4;
    const std::vector<double> a = fx.alpha(q);
    const std::vector<int> hdr(fx.f().Header, fx.f().Header + m);
    // Leave at the position of x1 (outside the framework) or of x0 (inside).
    int r = 0;
    for (int i = 0; i < m; ++i)
      if (hdr[i] == (leaveFramework ? 0 : 1)) r = i;
    const std::vector<double> rho = fx.rho(r);
    const int p = hdr[r];
    fx.basis_change(q, r, true, -1);
    ASSERT_EQ(pstpedg_update_weights<double>(w, nullptr), 0);
    double h = w0[p] > 0 ? 1 + a[r] * a[r] : 1;
    for (int i = 0; i < m; ++i)
      if (i != r && std::fabs(a[i]) > w.ZeroTol && w0[hdr[i]] > 0) h += a[i] * a[i];
    const double g = h / (a[r] * a[r]);
    EXPECT_NEAR(pp.RefWeights[p], std::max(g, 1.0), 1e-12 * g);
    EXPECT_EQ(pp.RefWeights[q], 1.0);
    EXPECT_NEAR(w.DevexRatioSum, std::max(h / w0[q], w0[q] / h), 1e-12 * h);
    EXPECT_EQ(w.DevexCount, 2);
    for (int j = 0; j < n + m; ++j) {
      if (j == p || j == q) continue;
      double want = w0[j];
      const double arj = Fx<double>::dot(rho, fx.column(j));
      if (w.VarStatus[j] < 0 && std::fabs(arj) > w.ZeroTol) want = std::max(want, arj * arj * g + 1);
      EXPECT_NEAR(pp.RefWeights[j], want, 1e-12 * want) << j;
    }
  }
}

// ---- pivot rows ---------------------------------------------------------------------------

struct RowCase {
  const char* name;
  int rhoCount;  // -1 dense
  bool accumulate;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class PstpedgRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(PstpedgRows, PivotRowsEqualDenseProducts) {
  const RowCase& c = GetParam();
  // 30 x 40 at density 0.06: rho with two entries takes the row-wise form, a dense rho
  // the column-wise one.
  const int m = 30, n = 40;
  std::vector<int> basic;
  for (int i = 0; i < m; ++i) basic.push_back(n + i);
  Fx<double> fx(random_lp(m, n, 0.06, 13), basic, 1);
  SimplexWork& w = *fx.w;
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> rho(m, 0.0);
  SparseVector<double>& rv = fx.bank().RhoRow;
  if (c.rhoCount < 0) {
    rv.Count = -1;
    for (int i = 0; i < m; ++i) rv.Value[i] = rho[i] = u(g);
    rv.Value[4] = rho[4] = 1e-15;  // below the drop tolerance: kept, but its row adds nothing visible
  } else {
    rv.Count = c.rhoCount;
    for (int k = 0; k < c.rhoCount; ++k) {
      rv.Index[k] = 3 + 7 * k;
      rv.Value[k] = rho[3 + 7 * k] = u(g);
    }
  }
  auto dense = [&](int j) { return Fx<double>::dot(rho, fx.column(j)); };
  SparseVector<double>& pr = fx.bank().PivotRow;
  std::vector<double> pre(n + m, 0.0);
  if (c.accumulate) {
    pr.Count = 3;
    const int at[] = {1, 5, n + 3};
    for (int k = 0; k < 3; ++k) {
      pr.Index[k] = at[k];
      pr.Value[k] = pre[at[k]] = 0.25 * (k + 1);
    }
  }
  pstpedg_pivot_row<double>(w, c.accumulate ? 0 : 1, nullptr);
  const std::vector<double> got = fx.row_values(pr);
  for (int j = 0; j < n + m; ++j) {
    const double want = pre[j] + dense(j);
    EXPECT_NEAR(got[j], std::fabs(want) > w.ZeroTol ? want : 0.0, 1e-14) << j;
  }

  // Over the nonbasic variables: a few structurals made basic (by status) first; from
  // the row-wise copy and, with the copy stale, from the full matrix.
  for (int j = 0; j < n; j += 6) w.VarStatus[j] = 0;
  ASSERT_EQ(rowmat_refresh_primal(w.Env, w, nullptr), 0);
  for (int stale = 0; stale < 2; ++stale) {
    SCOPED_TRACE(stale ? "full matrix" : "row-wise copy");
    if (stale) rowmat_invalidate(w.RowMat);
    solvetest::Vec<double> out(n + m + 1);
    pstpedg_pivot_row_nonbasic<double>(w, rv, out.v, nullptr);
    std::map<int, double> entries;
    for (int k = 0; k < out.v.Count; ++k) {
      EXPECT_TRUE(entries.emplace(out.v.Index[k], out.v.Value[k]).second) << "repeated " << out.v.Index[k];
    }
    for (int j = 0; j < n + m; ++j) {
      const auto it = entries.find(j);
      if (j < n && w.VarStatus[j] >= 0) {
        EXPECT_TRUE(it == entries.end()) << "basic " << j;
        continue;
      }
      const double v = it == entries.end() ? 0.0 : it->second;
      EXPECT_NEAR(v, dense(j), 1e-13) << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PstpedgRows,
                         ::testing::Values(RowCase{"row_wise", 2, false}, RowCase{"column_wise", -1, false},
                                           RowCase{"adds_to_a_sparse_row", 2, true}),
                         [](const ::testing::TestParamInfo<RowCase>& i) { return i.param.name; });

}  // namespace
