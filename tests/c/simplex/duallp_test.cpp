// The dual simplex end to end on work areas built from models: hand-worked LPs with
// their optimal solutions, duals and bases in both number types, the optimum of tiny
// random LPs against vertex enumeration, infeasible and unbounded models, the
// iteration limit and the cutoff, starts from a given basis, a dual start and a crash
// basis, the user callback, one optimum for every pricing rule, and steepest-edge weights
// that still match the final basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dual_support.h"
#include "runtime/misc_numeric.h"
#include "simplex/dualini.h"

using dualtest::Env;
using dualtest::LpData;
using dualtest::boxed;
using dualtest::free_and_fixed;
using dualtest::degenerate;
using dualtest::upper_only;
using dualtest::all_free;
using dualtest::Model;
using dualtest::Outcome;

namespace {

constexpr double kInf = 1e30;

// Runs the dual with no iteration allowed, leaving its set-up state for a test to shape.
void stop_before_first_iteration(Model& md) {
  QRXsetdblparam(md.env(), "IterationLimit", 0);
  const Outcome out = dualtest::run_dual(md);
  ASSERT_EQ(out.rc, 0);
  ASSERT_EQ(out.status, 7);
}

// ---- hand-worked LPs ---------------------------------------------------------------------

struct HandCase {
  const char* name;
  LpData (*make)();
  double obj;
  std::vector<double> x;
  std::vector<double> pi;      // empty when the duals are not unique
  std::vector<int> vbasis;     // 0 basic, -1 lower, -2 upper, -3 free nonbasic
};

const HandCase kHandCases[] = {
    {"boxed", boxed, -5, {1, 2}, {-1.5, 0.5}, {0, 0}},
    {"free_and_fixed", free_and_fixed, 17.5, {4.5, 2.5, 3, 1}, {1.5, 0.5, -0.5}, {0, 0, 0, -1}},
    {"degenerate", degenerate, 8.0 / 3 + 2, {4.0 / 3, 4.0 / 3, 2}, {}, {0, 0, -2}},
    {"upper_only", upper_only, -5, {-1, -2}, {1.5, 0.5}, {0, 0}},
    {"all_free", all_free, -2, {2, -1}, {-0.5, -0.5}, {0, 0}},
};

class DualHand : public ::testing::TestWithParam<std::tuple<HandCase, int>> {};

TEST_P(DualHand, OptimalSolutionDualsAndBasis) {
  const HandCase& c = std::get<0>(GetParam());
  const int quad = std::get<1>(GetParam());
  Env e;
  const LpData d = c.make();
  Model md(e.env, d);
  QRXsetintparam(md.env(), "Quad", quad);
  const Outcome out = dualtest::run_dual(md);
  ASSERT_EQ(out.rc, 0);
  ASSERT_EQ(out.status, 2);
  EXPECT_EQ(md.w()->Precision, quad);
  EXPECT_NEAR(out.obj, c.obj, 1e-9 * (1 + std::fabs(c.obj)));
  const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
  ASSERT_TRUE(k.ok) << k.why;
  for (int j = 0; j < d.n; ++j) {
    EXPECT_NEAR(k.x[j], c.x[j], 1e-9) << "x" << j;
    EXPECT_EQ(k.vbasis[j], c.vbasis[j]) << "basis of x" << j;
  }
  for (std::size_t i = 0; i < c.pi.size(); ++i) EXPECT_NEAR(k.pi[i], c.pi[i], 1e-9) << "pi" << i;
  // The run's own values agree with the recomputed ones.
  const std::vector<double> xr = quad ? dualtest::run_values<Quad>(*md.w()) : dualtest::run_values<double>(*md.w());
  const double xs = 1e-9;
  for (int j = 0; j < d.n; ++j) EXPECT_NEAR(xr[j], k.x[j], xs) << "run value of x" << j;
}

INSTANTIATE_TEST_SUITE_P(HandWorked, DualHand, ::testing::Combine(::testing::ValuesIn(kHandCases), ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_quad" : "_double");
                         });

// Models without rows or without columns: the bounds alone decide.
TEST(DualEdge, ModelsWithoutRowsOrColumns) {
  Env e;
  const std::vector<dualtest::EdgeCase> cases = dualtest::edge_cases();
  for (const dualtest::EdgeCase& c : cases) {
    Model md(e.env, c.d);
    QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXENDFAC", 0);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.rc, 0) << c.name;
    EXPECT_EQ(out.status, c.status) << c.name;
    if (c.status == 2) {
      EXPECT_NEAR(out.obj, c.obj, 1e-12) << c.name;
    }
  }
}

// ---- tiny LPs against vertex enumeration --------------------------------------------------------

// Solves the square system M z = r by Gaussian elimination; false when singular.
bool solve_square(std::vector<std::vector<double>> M, std::vector<double> r, std::vector<double>& z) {
  const int k = static_cast<int>(r.size());
  for (int c = 0; c < k; ++c) {
    int p = c;
    for (int i = c + 1; i < k; ++i)
      if (std::fabs(M[i][c]) > std::fabs(M[p][c])) p = i;
    if (std::fabs(M[p][c]) < 1e-9) return false;
    std::swap(M[p], M[c]);
    std::swap(r[p], r[c]);
    for (int i = 0; i < k; ++i) {
      if (i == c) continue;
      const double f = M[i][c] / M[c][c];
      for (int j = c; j < k; ++j) M[i][j] -= f * M[c][j];
      r[i] -= f * r[c];
    }
  }
  z.resize(k);
  for (int i = 0; i < k; ++i) z[i] = r[i] / M[i][i];
  return true;
}

// The best objective over all vertices of a boxed LP: every choice of n active
// constraints among the rows and the bounds (equality rows always active).
double enumerate_vertices(const LpData& d) {
  const int n = d.n, m = d.m;
  struct Cons {
    std::vector<double> a;
    double b;
  };
  std::vector<Cons> must, may;
  for (int i = 0; i < m; ++i) {
    Cons c{std::vector<double>(n), d.rhs[i]};
    for (int j = 0; j < n; ++j) c.a[j] = d.a(i, j);
    (d.rowSense[i] == '=' ? must : may).push_back(c);
  }
  for (int j = 0; j < n; ++j)
    for (double b : {d.lb[j], d.ub[j]}) {
      Cons c{std::vector<double>(n, 0.0), b};
      c.a[j] = 1;
      may.push_back(c);
    }
  const int need = n - static_cast<int>(must.size());
  double best = std::numeric_limits<double>::infinity();
  const int k = static_cast<int>(may.size());
  std::vector<int> pick;
  auto feasible = [&](const std::vector<double>& x) {
    for (int j = 0; j < n; ++j)
      if (x[j] < d.lb[j] - 1e-7 || x[j] > d.ub[j] + 1e-7) return false;
    for (int i = 0; i < m; ++i) {
      double act = 0;
      for (int j = 0; j < n; ++j) act += d.a(i, j) * x[j];
      if ((d.rowSense[i] == '<' && act > d.rhs[i] + 1e-7) || (d.rowSense[i] == '>' && act < d.rhs[i] - 1e-7) ||
          (d.rowSense[i] == '=' && std::fabs(act - d.rhs[i]) > 1e-7))
        return false;
    }
    return true;
  };
  for (int mask = 0; mask < (1 << k); ++mask) {
    if (__builtin_popcount(mask) != need) continue;
    std::vector<std::vector<double>> M;
    std::vector<double> r;
    for (const Cons& c : must) {
      M.push_back(c.a);
      r.push_back(c.b);
    }
    for (int t = 0; t < k; ++t)
      if (mask >> t & 1) {
        M.push_back(may[t].a);
        r.push_back(may[t].b);
      }
    std::vector<double> x;
    if (!solve_square(M, r, x) || !feasible(x)) continue;
    double obj = d.objCon;
    for (int j = 0; j < n; ++j) obj += d.obj[j] * x[j];
    best = std::min(best, d.sense * obj);
  }
  return d.sense * best;
}

TEST(DualVertices, TinyBoxedLpsMatchEnumeration) {
  Env e;
  int solved = 0;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    const LpData d = dualtest::integer_lp(seed, 3, 4);
    const double want = enumerate_vertices(d);
    for (int quad : {0, 1}) {
      Model md(e.env, d);
      QRXsetintparam(md.env(), "Quad", quad);
      const Outcome out = dualtest::run_dual(md);
      ASSERT_EQ(out.rc, 0) << "seed " << seed;
      ASSERT_EQ(out.status, 2) << "seed " << seed;
      EXPECT_NEAR(out.obj, want, 1e-9 * (1 + std::fabs(want))) << "seed " << seed << " quad " << quad;
      const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
      EXPECT_TRUE(k.ok) << "seed " << seed << ": " << k.why;
      ++solved;
    }
  }
  EXPECT_EQ(solved, 240);
}

// min -2x0 + x1 - x2 s.t. -x0 + x1 = 10, 2x0 + 3x1 + 3x2 = 15, -3 <= x0 <= 1,
// 3 <= x1 <= 7, 0 <= x2 <= 1. The first row forces x1 = 10 + x0 >= 7, so x1 = 7 and
// x0 = -3, and the second then x2 = 0: the only feasible point, objective 6 + 7 = 13.
// The dual reaches a row whose violation 0.6 one flip of x2 removes exactly; in
// floating point the slope after the flip stays a few units of rounding below zero,
// and that remainder is no proof of infeasibility: the flipped variable enters.
TEST(DualLongStep, ViolationThatTheFlipsRemoveUpToRoundingIsNoInfeasibility) {
  LpData d;
  const int r0 = d.add_row('=', 10), r1 = d.add_row('=', 15);
  d.add_col(-2, -3, 1, {{r0, -1}, {r1, 2}});
  d.add_col(1, 3, 7, {{r0, 1}, {r1, 3}});
  d.add_col(-1, 0, 1, {{r1, 3}});
  Env e;
  for (int quad : {0, 1})
    for (int longStep : {1, 0}) {
      Model md(e.env, d);
      QRXsetintparam(md.env(), "Quad", quad);
      QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXPWRATIO", longStep);
      const Outcome out = dualtest::run_dual(md);
      ASSERT_EQ(out.rc, 0);
      ASSERT_EQ(out.status, 2) << "quad " << quad << " long step " << longStep;
      EXPECT_NEAR(out.obj, 13, 1e-9);
      const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
      ASSERT_TRUE(k.ok) << k.why;
      const double x[] = {-3, 7, 0};
      for (int j = 0; j < d.n; ++j) EXPECT_NEAR(k.x[j], x[j], 1e-9) << "x" << j;
    }
}

// min sum c_j x_j s.t. sum a_j x_j >= b, 0 <= x_j <= 1: a fractional knapsack whose
// optimum takes the columns by increasing c_j / a_j (many of them tied). From the slack
// basis the covering row leaves with 300 breakpoints and the slope turns after about
// half of them, beyond the first blocks of the breakpoint order.
TEST(DualLongStep, SlopeTurningDeepInALongBreakpointList) {
  LpData d;
  const int n = 300;
  const double b = 400;
  const int r = d.add_row('>', b);
  std::vector<std::pair<double, double>> ca;  // (c, a)
  for (int j = 0; j < n; ++j) {
    const double c = 1 + (j * 7) % 23, a = 1 + j % 5;
    d.add_col(c, 0, 1, {{r, a}});
    ca.push_back({c, a});
  }
  std::sort(ca.begin(), ca.end(), [](auto& x, auto& y) { return x.first * y.second < y.first * x.second; });
  double need = b, opt = 0;
  for (auto [c, a] : ca) {
    const double take = std::min(1.0, need / a);
    opt += take * c;
    need -= take * a;
    if (need <= 0) break;
  }
  Env e;
  for (int quad : {0, 1})
    for (int longStep : {1, 0}) {
      Model md(e.env, d);
      QRXsetintparam(md.env(), "Quad", quad);
      QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXPWRATIO", longStep);
      const Outcome out = dualtest::run_dual(md);
      ASSERT_EQ(out.rc, 0);
      ASSERT_EQ(out.status, 2) << "quad " << quad << " long step " << longStep;
      EXPECT_NEAR(out.obj, opt, 1e-9 * opt) << "quad " << quad << " long step " << longStep;
      // The long step crosses exactly the breakpoints the optimum puts at their upper
      // bound: one basis change and its flips finish the run.
      if (longStep) {
        EXPECT_EQ(out.iters, 1) << "quad " << quad;
      }
      const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
      EXPECT_TRUE(k.ok) << k.why;
    }
}

// ---- decided runs: infeasible, unbounded, limits ------------------------------------------------

// A feasible random LP with two rows added that contradict each other, or with a column
// that only loosens '<' rows and improves the objective without limit.
LpData decided_lp(unsigned seed, bool infeasible) {
  const int m = 4 + seed % 20, n = 4 + (seed * 7) % 25;
  LpData d = dualtest::random_lp(seed, m, n, 0.3);
  std::mt19937 g(seed);
  if (infeasible) {
    const int r1 = d.add_row('<', 1.0), r2 = d.add_row('>', 2.0);
    for (int j = 0; j < n; ++j)
      if (j == 0 || g() % 3 == 0) {
        const double v = 1.0 + g() % 3;
        d.cols[j].push_back({r1, v});
        d.cols[j].push_back({r2, v});
      }
  } else {
    std::vector<std::pair<int, double>> col;
    for (int i = 0; i < d.m; ++i)
      if (d.rowSense[i] == '<' && g() % 2) col.push_back({i, -1.0});
    d.add_col(d.sense == 1 ? -1.0 : 1.0, 0, kInf, col);
  }
  return d;
}

TEST(DualDecided, InfeasibleAndUnboundedModels) {
  // An unbounded ray found on artificial bounds after factor updates is handed to the
  // primal (-1004) unless the factor need not be fresh at the end (SIMPLEXENDFAC 0); the
  // next run, from a fresh factor, reports it. Where the basis at the optimum on the
  // artificial bounds shows no ray of a single column, the first run drops those bounds
  // by cost shifts and goes on, so the report may come one run later. Infeasibility is
  // decided in one run.
  Env e;
  for (unsigned seed = 1; seed <= 40; ++seed)
    for (bool infeasible : {true, false})
      for (int longStep : {1, 0})
        for (int endFactor : {0, 1}) {
          const LpData d = decided_lp(seed, infeasible);
          Model md(e.env, d);
          QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXPWRATIO", longStep);
          QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXENDFAC", endFactor);
          const Outcome out = dualtest::run_dual(md, endFactor ? 2 : 0);
          ASSERT_EQ(out.rc, 0);
          EXPECT_EQ(out.status, infeasible ? 3 : 5) << "seed " << seed << " long step " << longStep;
          std::string why;
          if (out.status == 3) {
            EXPECT_TRUE(dualtest::proves_infeasible(d, *md.w(), &why)) << why;
          }
          if (infeasible || endFactor == 0) {
            EXPECT_EQ(out.runs, 1);
          }
        }
}

TEST(DualDecided, BadBoundsDecideBeforeAnyIteration) {
  struct Case {
    double lb, ub, cost;
    int status;
  };
  for (Case c : {Case{5, 4, 1, 3}, Case{kInf, kInf, -1, 5}, Case{kInf, kInf, 1, 3}}) {
    Env e;
    LpData d = boxed();
    d.add_col(c.cost, c.lb, c.ub, {{0, 1}});
    Model md(e.env, d);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, c.status) << c.lb << " " << c.ub;
    EXPECT_EQ(out.iters, 0);
    EXPECT_EQ(md.w()->StatusIndex, 2);
    EXPECT_NE(md.log.find("Warning: variable C2 has bad bounds"), std::string::npos);
  }
}

TEST(DualDecided, FreeColumnWithoutEntriesIsUnbounded) {
  Env e;
  LpData d = boxed();
  d.add_col(1, -kInf, kInf, {});
  Model md(e.env, d);
  const Outcome out = dualtest::run_dual(md);
  ASSERT_EQ(out.rc, 0);
  EXPECT_EQ(out.status, 5);
  EXPECT_EQ(md.w()->EnterVar, 2);
}

TEST(DualDecided, IterationLimit) {
  Env e;
  const LpData d = dualtest::random_lp(7, 40, 50, 0.2);
  double full;
  {
    Model md(e.env, d);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.status, 2);
    full = out.iters;
    ASSERT_GT(full, 5);
  }
  for (double limit : {0.0, 1.0, 5.0}) {
    Model md(e.env, d);
    QRXsetdblparam(md.env(), "IterationLimit", limit);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 7) << "limit " << limit;
    EXPECT_EQ(out.iters, limit);
  }
}

TEST(DualDecided, CutoffEndsOnceTheDualObjectivePassesIt) {
  Env e;
  const LpData d = dualtest::random_lp(11, 30, 40, 0.2);
  double opt, full;
  {
    Model md(e.env, d);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.status, 2);
    opt = d.sense * out.obj;  // minimisation terms of the work area
    full = out.iters;
  }
  {
    Model md(e.env, d);
    QRXsetdblparam(md.env(), "Cutoff", opt - 1.0);
    QRXsetintparam(md.env(), "QUOR_PAR_CUTOFFPIVOTS", 0);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 6);
    // The run stops early on a dual feasible basis: its objective bounds the optimum.
    EXPECT_LT(out.iters, full);
    EXPECT_LE(md.w()->ObjValue, opt + 1e-7 * (1 + std::fabs(opt)));
  }
  {
    // With enough pivots to wait, the run reaches the optimum first.
    Model md(e.env, d);
    QRXsetdblparam(md.env(), "Cutoff", opt - 1.0);
    QRXsetintparam(md.env(), "QUOR_PAR_CUTOFFPIVOTS", 1000000);
    const Outcome out = dualtest::run_dual(md);
    EXPECT_EQ(out.status, 2);
  }
}

TEST(DualPerturbation, ForcedPerturbationIsRemovedBeforeTheOptimum) {
  Env e;
  for (unsigned seed : {61u, 62u, 63u, 64u}) {
    const LpData d = dualtest::random_lp(seed, 60, 70, 0.08);
    double obj[2];
    for (int forced : {0, 1}) {
      Model md(e.env, d);
      if (forced) QRXsetintparam(md.env(), "QUOR_PAR_PERTURBITER", 25);
      const Outcome out = dualtest::run_dual(md);
      ASSERT_EQ(out.rc, 0);
      ASSERT_EQ(out.status, 2) << "seed " << seed;
      const SimplexWork& w = *md.w();
      if (forced) {
        EXPECT_EQ(w.PerturbIter, -1) << "the perturbation did not happen";
      } else {
        EXPECT_GT(out.iters, 25);
      }
      EXPECT_EQ(w.PerturbState, 0);
      EXPECT_EQ(w.CostScale, 1);
      const dualtest::Check k = dualtest::check_basis(d, w);
      EXPECT_TRUE(k.ok) << k.why;
      obj[forced] = out.obj;
    }
    EXPECT_NEAR(obj[0], obj[1], 1e-8 * (1 + std::fabs(obj[0])));
  }
}

// The random perturbation on a slack basis whose first column is fixed: every nonbasic
// variable, the fixed one too, takes one number of the run's sequence (seeded from the
// iteration count), so the sizes of the others do not depend on which states come
// before them; fixed columns rest on their bound like the rest. The size grows threefold
// up to the cap of the PerturbValue parameter, whatever the primal made of PerturbBase.
TEST(DualPerturbation, EveryNonbasicVariableDrawsItsNumberAndTheCapFollowsTheParameter) {
  Env e;
  LpData d;
  const int r0 = d.add_row('>', 1), r1 = d.add_row('<', 4), r2 = d.add_row('>', -3);
  d.add_col(2, 1.5, 1.5, {{r0, 1.0}, {r1, 1.0}});                // fixed: -4
  d.add_col(1, 0, 3, {{r0, 1.0}, {r1, 2.0}, {r2, -1.0}});        // at lower
  d.add_col(-1, 0, 2, {{r1, 1.0}});                              // at its finite upper bound
  d.add_col(3, -1, 5, {{r0, 2.0}, {r2, 1.0}});                   // at lower
  Model md(e.env, d);
  ASSERT_NO_FATAL_FAILURE(stop_before_first_iteration(md));
  SimplexWork& w = *md.w();
  ASSERT_EQ(w.VarStatus[0], -4);
  ASSERT_EQ(w.VarStatus[2], -2);
  const int nm = w.Cols + w.Rows;
  const std::vector<int> before(w.VarStatus, w.VarStatus + nm);
  w.Status = 1;
  w.FactorWord = 0;
  w.Recheck = 0;
  w.PerturbState = 0;
  w.PerturbIter = static_cast<int>(w.Iters + w.PriorIters);
  w.Perturb = 0.005;
  w.PerturbBase = 6e-4;  // as a primal run leaves it after its own perturbations
  duallp_update_duals<double>(w, nullptr);
  ASSERT_EQ(w.Status, 1);
  ASSERT_EQ(w.PerturbState, 3);
  EXPECT_EQ(w.PerturbIter, -1);
  EXPECT_DOUBLE_EQ(w.Perturb, 0.01);  // 3 x 0.005 capped at 0.01 for the default 2e-4
  std::uint64_t state = static_cast<std::uint64_t>(w.Iters);  // Seed parameter 0
  const double* shift = w.dual_pricing<double>()->CostShift;
  for (int j = 0; j < nm; ++j) {
    if (before[j] >= 0) {
      EXPECT_EQ(shift[j], 0.0) << "basic " << j;
      continue;
    }
    const int r = misc_rand_next(&state);
    const double g = j < w.Cols ? w.ColLen[j] + 1.0 : 2.0;
    const double p = (0.005 / 500) * ((r % 250) + 1) * std::log2(g);
    const double want = (before[j] == -2 || before[j] == -5) ? -p : p;
    EXPECT_NEAR(shift[j], want, 1e-15) << "variable " << j;
  }
}

// The stall check at a refactorization: a window of mostly degenerate iterations
// perturbs; a mark left beyond the iteration count by a run that restarted the count
// (an unscaled continuation, a change of precision) is no such window.
struct StallCase {
  const char* name;
  double iters, checkIter;
  int degenerate;
  bool perturbs;
};

class DualStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(DualStall, PerturbsOnlyAfterADegenerateWindow) {
  const StallCase& c = GetParam();
  Env e;
  LpData d;
  const int r0 = d.add_row('>', 1), r1 = d.add_row('<', 4);
  d.add_col(1, 0, 3, {{r0, 1.0}, {r1, 2.0}});
  d.add_col(2, 0, 2, {{r0, 1.0}, {r1, 1.0}});
  Model md(e.env, d);
  ASSERT_NO_FATAL_FAILURE(stop_before_first_iteration(md));
  SimplexWork& w = *md.w();
  ASSERT_EQ(w.factor<double>()->UpdatesSinceFactor, 0);
  w.Status = 1;
  w.FactorWord = 0;
  w.Recheck = 0;
  w.ArtBoundCount = 0;
  w.PerturbState = 0;
  w.PerturbIter = -1;
  w.Perturb = 2e-4;
  w.ObjTracked = 0;
  w.RefactorCount = 1;  // a refactorization that runs the check
  w.Iters = c.iters;
  w.PerturbCheckIter = c.checkIter;
  w.DegenMark = 3;
  w.DegenCount = 3 + c.degenerate;
  duallp_update_duals<double>(w, nullptr);
  ASSERT_EQ(w.Status, 1);
  EXPECT_EQ(w.PerturbState == 3, c.perturbs);
  EXPECT_EQ(w.PerturbCheckIter, c.iters);  // the next window starts here either way
  EXPECT_EQ(w.DegenMark, w.DegenCount);
}

const StallCase kStallCases[] = {
    {"DegenerateWindow", 100, 0, 100, true},
    {"ProgressingWindow", 100, 0, 50, false},
    {"StaleMarkAfterRestartedCount", 0, 4579, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Check, DualStall, ::testing::ValuesIn(kStallCases),
                         [](const ::testing::TestParamInfo<StallCase>& i) { return std::string(i.param.name); });

// ---- the optimum on artificial bounds ----------------------------------------------------------

// x0 and x1 >= 0 at cost -1, each in a row of its own: with x0's entry +1 its row's
// slack (>= 0) stops x0 going up, with -1 x0 goes up for ever; x1 always meets its stop
// (x1 <= 5), far enough away to leave the run a row to price on the artificial bounds.
LpData artificial_lp(bool ray) {
  LpData d;
  const int r = d.add_row('<', 1), far = d.add_row('<', 5);
  d.add_col(-1, 0, kInf, {{r, ray ? -1.0 : 1.0}});
  d.add_col(-1, 0, kInf, {{far, 1.0}});
  return d;
}

// The confirmation step of the dual update at the optimum on the artificial bounds, on
// the slack basis where x0 and x1 rest on their artificial bounds with reduced costs that
// ask to go on: a ray hands over to the primal; finite stops put both back on their
// lower bounds with cost shifts and the dual goes on without artificial bounds, and the
// removal of the shifts at the end leaves them there for the primal, not on the
// artificial bounds again.
template <class Real>
void confirm_on_artificial_bounds(bool ray) {
  Env e;
  const LpData d = artificial_lp(ray);
  Model md(e.env, d);
  constexpr int quad = std::is_same_v<Real, Quad> ? 1 : 0;
  QRXsetintparam(md.env(), "Quad", quad);
  ASSERT_NO_FATAL_FAILURE(stop_before_first_iteration(md));
  SimplexWork& w = *md.w();
  ASSERT_EQ(w.Precision, quad);
  for (int j : {0, 1}) {
    ASSERT_EQ(w.VarStatus[j], -2);
    ASSERT_GE(w.Upper[j], w.InfBound);
  }
  ASSERT_GT(w.ArtBoundCount, 0);
  w.Status = 1;
  w.FactorWord = 4;
  duallp_update_duals<Real>(w, nullptr);
  if (ray) {
    EXPECT_EQ(w.Status, -1004);
    EXPECT_EQ(w.VarStatus[0], -2);
    return;
  }
  EXPECT_EQ(w.Status, 1);
  EXPECT_EQ(w.ArtBoundCount, 0);
  EXPECT_GE(w.PerturbState, 2);
  const Real* dj = w.bank<Real>().RedCost;
  for (int j : {0, 1}) {
    EXPECT_EQ(w.VarStatus[j], -1) << "x" << j;
    EXPECT_NEAR(static_cast<double>(dj[j]), 0, 1e-12) << "x" << j;
    // The shift cancels the (scaled) cost.
    EXPECT_NEAR(static_cast<double>(w.dual_pricing<Real>()->CostShift[j]), -w.Obj[j], 1e-12) << "x" << j;
  }
  // The end of the run removes the shifts: the reduced costs ask for the infinite bounds
  // again, and the primal takes over from where the variables rest.
  w.FactorWord = 0;
  w.Recheck = 1;
  duallp_update_duals<Real>(w, nullptr);
  EXPECT_EQ(w.Status, -1004);
  EXPECT_EQ(w.PerturbState, 0);
  for (int j : {0, 1}) EXPECT_EQ(w.VarStatus[j], -1) << "x" << j;
}

TEST(DualArtificialBounds, OnlyARayOrAFreeVariableHandsOverAtTheirOptimum) {
  for (bool ray : {false, true}) {
    SCOPED_TRACE(ray ? "ray" : "finite stop");
    confirm_on_artificial_bounds<double>(ray);
    confirm_on_artificial_bounds<Quad>(ray);
  }
}

// ---- starts -------------------------------------------------------------------------------------

// The statuses of a finished run as a caller's basis (0 basic).
// The basis in the caller's terms, as lpini_load_start takes it (0 basic).
void take_basis(const SimplexWork& w, std::vector<int>& cs, std::vector<int>& rs) {
  cs.resize(w.Cols);
  rs.resize(w.Rows);
  for (int j = 0; j < w.Cols; ++j) cs[j] = w.VarStatus[j] >= 0 ? 0 : dualtest::user_status(w, j);
  for (int i = 0; i < w.Rows; ++i) rs[i] = w.VarStatus[w.Cols + i] >= 0 ? 0 : w.VarStatus[w.Cols + i];
}

TEST(DualStart, GivenOptimalBasisNeedsNoIteration) {
  Env e;
  const LpData d = dualtest::random_lp(21, 60, 70, 0.1);
  std::vector<int> cs, rs;
  double opt;
  {
    Model md(e.env, d);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.status, 2);
    ASSERT_GT(out.iters, 10);
    opt = out.obj;
    take_basis(*md.w(), cs, rs);
  }
  Model md(e.env, d);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
  ASSERT_EQ(lpini_load_start(*md.w(), cs.data(), rs.data(), nullptr, nullptr), 0);
  const Outcome out = dualtest::run_dual(md, 0, false);
  ASSERT_EQ(out.status, 2);
  EXPECT_EQ(out.iters, 0);
  EXPECT_NEAR(out.obj, opt, 1e-9 * (1 + std::fabs(opt)));
}

TEST(DualStart, BasisOfAChangedModelIsRepairedByTheDual) {
  // The optimal basis of one model is dual feasible for a model with other right-hand
  // sides and bounds; the dual restores primal feasibility in a few iterations.
  Env e;
  LpData d = dualtest::random_lp(33, 80, 90, 0.08);
  std::vector<int> cs, rs;
  double cold;
  {
    Model md(e.env, d);
    ASSERT_EQ(dualtest::run_dual(md).status, 2);
    take_basis(*md.w(), cs, rs);
  }
  for (int i = 0; i < d.m; i += 3) d.rhs[i] += (d.rowSense[i] == '>' ? 0.5 : -0.5);
  {
    Model md(e.env, d);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.status, 2);
    cold = out.iters;
  }
  Model md(e.env, d);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
  ASSERT_EQ(lpini_load_start(*md.w(), cs.data(), rs.data(), nullptr, nullptr), 0);
  const Outcome out = dualtest::run_dual(md, 0, false);
  ASSERT_EQ(out.status, 2);
  EXPECT_LT(out.iters, cold);
  const dualtest::Check k = dualtest::check_basis(d, *md.w());
  EXPECT_TRUE(k.ok) << k.why;
  EXPECT_NEAR(k.obj, out.obj, 1e-8 * (1 + std::fabs(out.obj)));
}

// A given basis holding two parallel columns: the set-up's factorization drops one of
// them for a slack, and the warm-started solve still reaches the optimum of a cold start
// in both number types.
TEST(DualStart, SingularGivenBasisIsRepairedAndReachesTheColdOptimum) {
  Env e;
  LpData d = dualtest::random_lp(57, 40, 50, 0.12);
  const int twin = d.add_col(d.obj[0] + 0.25, 0, 10, d.cols[0]);
  for (auto& [r, v] : d.cols[twin]) v *= 2;
  auto solve = [&](Model& md, int quad) {
    QRXsetintparam(md.env(), "Method", 1);
    QRXsetintparam(md.env(), "Presolve", 0);
    QRXsetintparam(md.env(), "Quad", quad);
    EXPECT_EQ(QRXoptimize(md.model), 0);
    int status = 0;
    double obj = 0;
    EXPECT_EQ(QRXgetintattr(md.model, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    EXPECT_EQ(QRXgetdblattr(md.model, "ObjVal", &obj), 0);
    return obj;
  };
  double cold;
  {
    Model md(e.env, d);
    cold = solve(md, 0);
  }
  // Both parallel columns basic, with the logicals of all rows but two of column 0's.
  std::vector<int> vb(d.n), cb(d.m, 0);
  for (int j = 0; j < d.n; ++j) vb[j] = d.lb[j] > -kInf ? -1 : (d.ub[j] < kInf ? -2 : -3);
  vb[0] = vb[twin] = 0;
  ASSERT_GE(d.cols[0].size(), 2u);
  cb[d.cols[0][0].first] = -1;
  cb[d.cols[0][1].first] = -1;
  for (int quad : {0, 1}) {
    Model md(e.env, d);
    ASSERT_EQ(QRXsetintattrarray(md.model, "VBasis", 0, d.n, vb.data()), 0);
    ASSERT_EQ(QRXsetintattrarray(md.model, "CBasis", 0, d.m, cb.data()), 0);
    const double warm = solve(md, quad);
    EXPECT_NE(md.log.find("Warning: 1 variables dropped from basis\n"), std::string::npos) << "quad " << quad;
    EXPECT_NEAR(warm, cold, 1e-8 * (1 + std::fabs(cold))) << "quad " << quad;
  }
}

TEST(DualStart, BasisWithTooManyBasicVariablesGivesWayToTheSlackBasis) {
  Env e;
  const LpData d = boxed();
  Model md(e.env, d);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
  std::vector<int> cs{0, 0}, rs{0, 0};
  ASSERT_EQ(lpini_load_start(*md.w(), cs.data(), rs.data(), nullptr, nullptr), 0);
  const Outcome out = dualtest::run_dual(md, 0, false);
  ASSERT_EQ(out.status, 2);
  EXPECT_NEAR(out.obj, -5, 1e-12);
}

TEST(DualStart, DualStartDrivesSuperbasicReducedCostsToZero) {
  Env e;
  const LpData d = dualtest::random_lp(45, 50, 60, 0.1);
  dualtest::Check opt;
  std::vector<int> cs, rs;
  {
    Model md(e.env, d);
    ASSERT_EQ(dualtest::run_dual(md).status, 2);
    opt = dualtest::check_basis(d, *md.w());
    ASSERT_TRUE(opt.ok);
    take_basis(*md.w(), cs, rs);
  }
  // The optimal duals in the stored form (minimisation, '>' rows negated).
  std::vector<double> rc(d.n), pi(d.m);
  for (int j = 0; j < d.n; ++j) rc[j] = d.sense * opt.rc[j];
  for (int i = 0; i < d.m; ++i) pi[i] = d.sense * (d.rowSense[i] == '>' ? -1 : 1) * opt.pi[i];
  for (int shake : {0, 1}) {
    // The slack basis with the optimal duals: the structurals basic there have nonzero
    // reduced costs and become dual superbasic; shaken duals make every basic variable so.
    std::vector<double> r = rc, p = pi;
    if (shake)
      for (int i = 0; i < d.m; ++i) p[i] += 0.01 * ((i % 3) - 1);
    Model md(e.env, d);
    double work = 0;
    ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
    std::vector<int> scs(d.n), srs(d.m, 0);
    for (int j = 0; j < d.n; ++j) scs[j] = cs[j] == 0 ? -1 : cs[j];
    ASSERT_EQ(lpini_load_start(*md.w(), scs.data(), srs.data(), nullptr, nullptr), 0);
    ASSERT_EQ(dualini_load_dual_start(*md.w(), r.data(), p.data()), 0);
    EXPECT_GT(md.w()->DualSuperCount, 0);
    const Outcome out = dualtest::run_dual(md, 0, false);
    ASSERT_EQ(out.rc, 0);
    ASSERT_EQ(out.status, 2) << "shake " << shake;
    EXPECT_NEAR(out.obj, opt.obj, 1e-8 * (1 + std::fabs(opt.obj)));
    EXPECT_LE(md.w()->DualSuperCount, 0);
    const dualtest::Check k = dualtest::check_basis(d, *md.w());
    EXPECT_TRUE(k.ok) << k.why;
  }
}

// Mostly short columns without a lower bound and many equality rows: the shape the
// crash looks for. Columns bounded only above are stored negated (then bounded below),
// so the columns without a lower bound are free ones; they cost nothing, which keeps the
// LP bounded by its boxed columns.
LpData crash_lp(unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> U(0, 1);
  LpData d;
  const int m = 60, n = 120;
  std::vector<double> x0(n);
  for (int j = 0; j < n; ++j) {
    const bool free = j % 6 != 0;
    x0[j] = free ? 4 * U(g) - 2 : 2 * U(g);
    d.add_col(free ? 0.0 : std::round(10 * U(g) - 5), free ? -kInf : 0, free ? kInf : 2, {});
  }
  for (int i = 0; i < m; ++i) {
    std::vector<std::pair<int, double>> row;
    for (int t = 0; t < 4; ++t) {
      const int j = static_cast<int>(g() % n);
      bool seen = false;
      for (auto [q, v] : row) seen = seen || q == j;
      if (!seen) row.push_back({j, (U(g) < 0.5 ? -1 : 1) * (0.5 + U(g))});
    }
    double act = 0;
    for (auto [j, v] : row) act += v * x0[j];
    const char s = i % 4 == 0 ? '<' : '=';
    const int r = d.add_row(s, s == '=' ? act : act + 1);
    for (auto [j, v] : row) d.cols[j].push_back({r, v});
  }
  return d;
}

TEST(DualStart, CrashBasisReachesTheSameOptimum) {
  Env e;
  for (unsigned seed : {1u, 2u, 3u}) {
    const LpData d = crash_lp(seed);
    double obj[2];
    for (int crash : {0, -1}) {
      Model md(e.env, d);
      QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", crash);
      const Outcome out = dualtest::run_dual(md);
      ASSERT_EQ(out.rc, 0);
      ASSERT_EQ(out.status, 2) << "seed " << seed << " crash " << crash;
      const dualtest::Check k = dualtest::check_basis(d, *md.w());
      EXPECT_TRUE(k.ok) << k.why;
      obj[crash == 0] = out.obj;
      // A crash raises the Markowitz tolerance for the crashed basis.
      if (crash == -1) {
        EXPECT_GE(md.w()->MarkowitzTol, 0.1);
      }
    }
    EXPECT_NEAR(obj[0], obj[1], 1e-8 * (1 + std::fabs(obj[1])));
  }
}

// ---- the user callback -----------------------------------------------------------------------------

struct CbRecord {
  int calls = 0;
  double lastIters = -1;
  bool monotone = true;
  int stopAt = -1;
};

int record_callback(QRXmodel* model, void* cbdata, int where, void* usrdata) {
  auto* r = static_cast<CbRecord*>(usrdata);
  if (where != QRX_CB_SIMPLEX) return 0;
  ++r->calls;
  double iters = -1;
  if (QRXcbget(cbdata, where, QRX_CB_SPX_ITRCNT, &iters) == 0) {
    if (iters < r->lastIters) r->monotone = false;
    r->lastIters = iters;
  }
  if (r->stopAt >= 0 && r->calls >= r->stopAt) QRXterminate(model);
  return 0;
}

TEST(DualCallback, CalledEveryCycleAndTerminatesTheRun) {
  Env e;
  const LpData d = dualtest::random_lp(5, 40, 50, 0.15);
  {
    Model md(e.env, d);
    CbRecord rec;
    ASSERT_EQ(QRXsetcallbackfunc(md.model, record_callback, &rec), 0);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.status, 2);
    EXPECT_GE(rec.calls, out.iters);
    EXPECT_TRUE(rec.monotone);
    EXPECT_EQ(rec.lastIters, out.iters);
  }
  {
    Model md(e.env, d);
    CbRecord rec;
    rec.stopAt = 3;
    ASSERT_EQ(QRXsetcallbackfunc(md.model, record_callback, &rec), 0);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 11);
    EXPECT_EQ(rec.calls, 3);
  }
}

// ---- every pricing rule, one optimum ----------------------------------------------------------------

struct PricingRule {
  const char* name;
  int pricing, normAdjust, longStep;
};

TEST(DualPricingRules, SameOptimumForEveryRule) {
  const PricingRule rules[] = {
      {"automatic", -1, -1, 1},   {"unit", 0, -1, 1},     {"steepest_edge", 1, -1, 1}, {"devex", 2, -1, 1},
      {"reference_se", 3, -1, 1}, {"full_scaled", 1, 2, 1}, {"partial", 1, 1, 1},       {"two_stage", 1, -1, 0},
      {"devex_full", 2, 0, 0},
  };
  Env e;
  const int sizes[][2] = {{20, 25}, {45, 30}, {60, 90}, {120, 100}, {200, 260}, {300, 320}};
  unsigned seed = 100;
  for (auto [m, n] : sizes)
    for (int rep = 0; rep < 2; ++rep) {
      ++seed;
      const LpData d = dualtest::random_lp(seed, m, n, std::min(0.3, 6.0 / n));
      double first = 0;
      for (const PricingRule& r : rules) {
        Model md(e.env, d);
        QRXsetintparam(md.env(), "SimplexPricing", r.pricing);
        QRXsetintparam(md.env(), "NormAdjust", r.normAdjust);
        QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXPWRATIO", r.longStep);
        const Outcome out = dualtest::run_dual(md);
        ASSERT_EQ(out.rc, 0) << r.name << " seed " << seed;
        ASSERT_EQ(out.status, 2) << r.name << " seed " << seed;
        const dualtest::Check k = dualtest::check_basis(d, *md.w());
        EXPECT_TRUE(k.ok) << r.name << " seed " << seed << ": " << k.why;
        EXPECT_NEAR(k.obj, out.obj, 1e-8 * (1 + std::fabs(out.obj))) << r.name;
        if (&r == rules) {
          first = out.obj;
        } else {
          EXPECT_NEAR(out.obj, first, 1e-8 * (1 + std::fabs(first))) << r.name << " seed " << seed;
        }
      }
    }
}

// The scale mode of the pricing changes no choice: a row's price is its steepest-edge
// ratio alone (weighting by the basic column's length or the density of the row of
// B^-1 cost iterations), so scaled and unscaled pricing pivot alike.
TEST(DualPricingRules, ScaledPricingTakesTheSamePivots) {
  Env e;
  for (unsigned seed : {7u, 8u, 9u}) {
    const LpData d = dualtest::random_lp(seed, 160, 200, 0.04);
    Outcome runs[2];
    for (int scaled = 0; scaled < 2; ++scaled) {
      Model md(e.env, d);
      QRXsetintparam(md.env(), "NormAdjust", scaled ? 3 : 1);
      runs[scaled] = dualtest::run_dual(md);
      ASSERT_EQ(runs[scaled].rc, 0);
      ASSERT_EQ(runs[scaled].status, 2) << "seed " << seed;
      EXPECT_EQ(md.w()->DualPricingD->ScaleMode, scaled);
    }
    EXPECT_EQ(runs[0].iters, runs[1].iters) << "seed " << seed;
    EXPECT_EQ(runs[0].obj, runs[1].obj) << "seed " << seed;
  }
}


// Steepest-edge weights are updated, never recomputed, between the exact ones of the
// start: at the end of a run each must still be ||e_p' B^-1||^2 of the final basis,
// solved densely from the work area's own (scaled) columns.
TEST(DualPricingRules, SteepestEdgeWeightsStayExact) {
  Env e;
  for (unsigned seed : {21u, 22u, 23u, 24u}) {
    const LpData d = dualtest::random_lp(seed, 40 + 10 * (seed % 3), 60, 0.12);
    Model md(e.env, d);
    QRXsetintparam(md.env(), "SimplexPricing", 1);
    const Outcome out = dualtest::run_dual(md);
    ASSERT_EQ(out.rc, 0) << "seed " << seed;
    ASSERT_EQ(out.status, 2) << "seed " << seed;
    ASSERT_GT(out.iters, 10) << "seed " << seed;
    const SimplexWork& w = *md.w();
    ASSERT_EQ(w.PricingScheme, 1) << "seed " << seed;
    const int m = w.Rows, n = w.Cols;
    const int* head = const_cast<SimplexWork&>(w).factor<double>()->Header;
    std::vector<double> b(static_cast<std::size_t>(m) * m, 0.0);
    for (int p = 0; p < m; ++p) {
      const int j = head[p];
      if (j >= n) {
        b[static_cast<std::size_t>(j - n) * m + p] = 1;
        continue;
      }
      for (std::int64_t k = w.ColStart[j]; k < w.ColStart[j] + w.ColLen[j]; ++k)
        b[static_cast<std::size_t>(w.RowIndex[k]) * m + p] += w.ColValue[k];
    }
    dualtest::Dense lu(b, m);
    ASSERT_FALSE(lu.singular) << "seed " << seed;
    const double* weights = w.DualPricingD->Weights;
    for (int p = 0; p < m; ++p) {
      std::vector<double> unit(m, 0.0);
      unit[p] = 1;
      double want = 0;
      for (double v : lu.solve_transposed(unit)) want += v * v;
      EXPECT_NEAR(weights[p], want, 1e-7 * want) << "seed " << seed << " position " << p;
    }
  }
}

}  // namespace
