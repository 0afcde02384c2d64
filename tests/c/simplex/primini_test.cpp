// The start of a primal simplex run on work areas built from small models: given
// status arrays and the slack basis, the nonbasic status correction, primal start
// values, the pricing choice after switches between the methods, the penalty crash
// against hand-worked minimizers, and the triangular crash on equality rows. Every
// start basis is factored afterwards and checked against a dense elimination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dual_support.h"
#include "model/warmstart.h"
#include "simplex/primini.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"

using dualtest::Env;
using dualtest::LpData;
using dualtest::Model;

namespace {

constexpr double kInf = 1e30;

// The start rules are worked by hand in the caller's units: the data stays unscaled
// (ScaleFlag 0). Columns bounded only above are still stored negated; statuses and
// values are compared in the caller's orientation (dualtest::user_status).
SimplexWork& build(Model& md) {
  EXPECT_EQ(QRXsetintparam(md.env(), "ScaleFlag", 0), 0);
  // The crash is what these rules cover: no start from a presolved model replaces it.
  EXPECT_EQ(QRXsetintparam(md.env(), "Presolve", 0), 0);
  double work = 0;
  EXPECT_EQ(lpini_build_work(md.model, 0, &work), 0);
  return *md.w();
}

template <class Real>
int warm_start(Model& md, const int* start) {
  double work = 0;
  return primini_warm_start<Real>(md.model, start, &work);
}

// Whether the status array describes a basis: m basic variables, each header entry at
// its position, and a basis matrix that a dense elimination finds nonsingular.
template <class Real>
std::string basis_fault(const LpData& d, const SimplexWork& w) {
  const int n = d.n, m = d.m;
  const BasisFactor<Real>& f = *const_cast<SimplexWork&>(w).factor<Real>();
  std::vector<int> basic;
  for (int k = 0; k < n + m; ++k)
    if (w.VarStatus[k] >= 0) {
      if (w.VarStatus[k] >= m || f.Header[w.VarStatus[k]] != k) return "header of variable " + std::to_string(k);
      basic.push_back(k);
    }
  if (static_cast<int>(basic.size()) != m) return "basis size " + std::to_string(basic.size());
  std::vector<double> B(static_cast<std::size_t>(m) * m, 0.0);
  for (int p = 0; p < m; ++p) {
    const int k = basic[p];
    for (int i = 0; i < m; ++i) B[static_cast<std::size_t>(i) * m + p] = k < n ? d.a(i, k) : (k - n == i ? 1.0 : 0.0);
  }
  if (m > 0 && dualtest::Dense(B, m).singular) return "singular basis";
  return "";
}

// Factors the installed basis as the driver's first turn does; the factorization must
// keep the basic set (no repair).
template <class Real>
std::string factor_fault(const LpData& d, SimplexWork& w) {
  std::vector<int> before(w.VarStatus, w.VarStatus + d.n + d.m);
  double work = 0;
  int rc;
  do rc = updbas_update_factor<Real>(w, &work);
  while (rc == 1);
  if (rc != 0) return "factorization code " + std::to_string(rc);
  for (int k = 0; k < d.n + d.m; ++k)
    if ((before[k] >= 0) != (w.VarStatus[k] >= 0)) return "basis repaired at variable " + std::to_string(k);
  return basis_fault<Real>(d, w);
}

// Three rows ('<', '=', '>') and columns with every kind of bounds.
LpData mixed_bounds() {
  LpData d;
  const int r0 = d.add_row('<', 4), r1 = d.add_row('=', 2), r2 = d.add_row('>', 1);
  d.add_col(1, 0, 5, {{r0, 1}, {r1, 1}});
  d.add_col(-1, -kInf, 3, {{r0, 2}, {r2, 1}});
  d.add_col(2, 1, 1, {{r1, 1}, {r2, -1}});
  d.add_col(0, -kInf, kInf, {{r0, 1}, {r2, 1}});
  d.add_col(3, 0, kInf, {{r1, 2}});
  return d;
}

void expect_slack_basis(const SimplexWork& w, int sb) {
  // Structurals: free -3, fixed -4, finite lower -1, only a finite upper -2.
  const std::vector<int> expected = {-1, -2, -4, -3, -1};
  for (int j = 0; j < w.Cols; ++j) EXPECT_EQ(dualtest::user_status(w, j), expected[j]) << "x" << j;
  for (int i = 0; i < w.Rows; ++i) {
    EXPECT_EQ(w.VarStatus[w.Cols + i], i);
    EXPECT_EQ(w.BasicBoundCode[i], 'N');
  }
  EXPECT_EQ(sb, 1);
}

class PriminiTypes : public ::testing::TestWithParam<int> {};

template <class Real>
void slack_cases(int quad) {
  Env e;
  const LpData d = mixed_bounds();
  const int nm = d.n + d.m;
  struct Case {
    const char* name;
    std::vector<int> start;  // empty: no basis given
  };
  const Case cases[] = {
      {"too_many_basic", {0, 0, -1, -3, 0, 0, 0, -1}},
      {"too_few_basic", {0, -2, -1, -3, -1, 0, -1, -1}},
      {"none_given_no_crash", {}},
  };
  for (const Case& c : cases) {
    Model md(e.env, d);
    QRXsetintparam(md.env(), "Quad", quad);
    // The crash (which would take x4 into the basis) only follows when no basis is given.
    if (c.start.empty()) QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 0);
    SimplexWork& w = build(md);
    ASSERT_EQ(static_cast<int>(c.start.empty() ? nm : c.start.size()), nm);
    ASSERT_EQ(warm_start<Real>(md, c.start.empty() ? nullptr : c.start.data()), 0) << c.name;
    EXPECT_EQ(w.Status, 1);
    EXPECT_EQ(w.FactorWord, 1);
    expect_slack_basis(w, w.factor<Real>()->SlackBasis);
    EXPECT_EQ(w.StartKind, 0) << c.name;
    EXPECT_EQ(factor_fault<Real>(d, w), "") << c.name;
  }
}

TEST_P(PriminiTypes, WrongBasisCountAndNoCrashGiveTheSlackBasis) {
  if (GetParam())
    slack_cases<Quad>(1);
  else
    slack_cases<double>(0);
}

// A status array with m basic entries is installed with positions in order and the
// nonbasic statuses corrected by the bounds; superbasic values of a loaded start stay.
template <class Real>
void given_basis(int quad) {
  Env e;
  const LpData d = mixed_bounds();
  Model md(e.env, d);
  QRXsetintparam(md.env(), "Quad", quad);
  SimplexWork& w = build(md);
  // x1 and x4 basic, x0 superbasic at 2.5 and the free x3 at 0 from loaded start
  // values, the '=' row's slack held at 0.
  const std::vector<int> col = {-3, 0, -1, -3, 0};
  const std::vector<int> row = {0, -1, -1};
  const std::vector<double> x = {2.5, 0, 1, 0, 0};
  ASSERT_EQ(lpini_load_start(w, col.data(), row.data(), x.data(), nullptr), 0);
  ASSERT_EQ(w.SuperCount, 2);
  ASSERT_EQ(warm_start<Real>(md, w.VarStatus), 0);
  const BasisFactor<Real>& f = *w.factor<Real>();
  EXPECT_EQ(f.SlackBasis, 0);
  EXPECT_EQ(f.Header[0], 1);
  EXPECT_EQ(f.Header[1], 4);
  EXPECT_EQ(f.Header[2], d.n + 0);
  EXPECT_EQ(w.BasicBoundCode[0], 'N');  // x1 <= 3 stored negated: -2 above its lower bound -3
  EXPECT_EQ(w.BasicBoundCode[1], 'N');
  EXPECT_EQ(w.BasicBoundCode[2], 'N');
  const PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  EXPECT_EQ(pp.BasicRange[0], w.InfBound);
  EXPECT_EQ(pp.BasicRange[1], w.InfBound);
  EXPECT_EQ(pp.BasicRange[2], w.InfBound);
  EXPECT_EQ(w.VarStatus[0], -3);
  EXPECT_EQ(w.VarStatus[2], -4);        // fixed column
  EXPECT_EQ(w.VarStatus[d.n + 1], -4);  // equality row's slack
  EXPECT_EQ(w.VarStatus[d.n + 2], -1);
  ASSERT_EQ(w.SuperCount, 2);
  EXPECT_EQ(w.SuperIndex[0], 0);
  EXPECT_EQ(w.SuperValue[0], 2.5);
  EXPECT_EQ(w.SuperIndex[1], 3);
  EXPECT_EQ(w.PricingScheme, 0);  // the superbasic list forces partial pricing
  EXPECT_EQ(factor_fault<Real>(d, w), "");
}

TEST_P(PriminiTypes, GivenBasisInstalledInOrder) {
  if (GetParam())
    given_basis<Quad>(1);
  else
    given_basis<double>(0);
}

INSTANTIATE_TEST_SUITE_P(Precision, PriminiTypes, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "quad" : "double"; });

// The nonbasic correction of a given status, by the bounds of the variable. A -3 off
// the superbasic list has no value of its own, so a bounded one rests on its nearer
// bound (the primal would move it as a free column).
TEST(Primini, NonbasicCorrectionRule) {
  struct Row {
    double l, u;
    int given, expected;
  };
  const Row rows[] = {
      {1, 1, -1, -4},       {1, 1, -3, -4},         {0, 5, -3, -1},       {-kInf, kInf, -3, -3},
      {-kInf, 5, -1, -2},   {-kInf, kInf, -1, -3},  {-kInf, kInf, -2, -3}, {0, kInf, -2, -1},
      {0, kInf, -5, -1},    {0, 5, -4, -1},         {0, 5, -5, -2},       {0, 5, -1, -1},
      {0, 5, -2, -2},       {-kInf, 5, -5, -2},     {0, 5, -8, -2},       {0, 5, -6, -1},
  };
  Env e;
  LpData d;
  const int r0 = d.add_row('<', 100);
  for (const Row& r : rows) d.add_col(1, r.l, r.u, {{r0, 1}});
  Model md(e.env, d);
  SimplexWork& w = build(md);
  std::vector<int> start;
  for (const Row& r : rows) start.push_back(r.given);
  start.push_back(0);  // the row's slack is the basis
  ASSERT_EQ(warm_start<double>(md, start.data()), 0);
  for (int j = 0; j < d.n; ++j)
    EXPECT_EQ(dualtest::user_status(w, j), rows[j].expected) << "row " << j << " given " << rows[j].given;
  EXPECT_EQ(factor_fault<double>(d, w), "");
}

// An exact-norm start keeps the positions its statuses name (its dual weights are by
// position); a status array whose positions are no permutation is numbered in order.
TEST(Primini, ExactNormStartKeepsPositions) {
  Env e;
  const LpData d = mixed_bounds();
  for (bool valid : {true, false}) {
    Model md(e.env, d);
    SimplexWork& w = build(md);
    w.ExactNormDone = 1;
    std::vector<int> start = {-1, 2, -4, -1, 0, 1, -4, -1};
    if (!valid) start[1] = 0;
    ASSERT_EQ(warm_start<double>(md, start.data()), 0);
    const BasisFactor<double>& f = *w.factor<double>();
    if (valid) {
      EXPECT_EQ(f.Header[0], 4);
      EXPECT_EQ(f.Header[1], d.n + 0);
      EXPECT_EQ(f.Header[2], 1);
      EXPECT_EQ(w.ExactNormDone, 1);
    } else {
      EXPECT_EQ(f.Header[0], 1);
      EXPECT_EQ(f.Header[1], 4);
      EXPECT_EQ(f.Header[2], d.n + 0);
      EXPECT_EQ(w.ExactNormDone, 0);
    }
    EXPECT_EQ(factor_fault<double>(d, w), "");
  }
}

// Primal start values mark exactly the nonbasic variables farther than
// 10 FeasibilityTol from the bound their status names, print their number and use
// the start up.
TEST(Primini, PrimalStartMarksSuperbasics) {
  Env e;
  LpData d;
  const int r0 = d.add_row('<', 100), r1 = d.add_row('=', 7);
  d.add_col(1, 0, 10, {{r0, 1}});           // x0 = 5 at its lower bound: superbasic
  d.add_col(1, 0, 10, {{r0, 1}});           // x1 = 5e-6: within 1e-5 of its lower bound
  d.add_col(1, 0, 10, {{r0, 1}, {r1, 1}});  // x2 = 7: basic
  d.add_col(1, -kInf, 4, {{r0, 1}});        // x3 = 3.99995: 5e-5 below its upper bound
  d.add_col(1, -kInf, kInf, {{r0, 1}});     // x4 = 0: free at zero, stays off the list
  d.add_col(1, -kInf, kInf, {{r0, 1}});     // x5 = -2: free, superbasic
  d.add_col(1, 0, 10, {{r0, 1}});           // x6 = 12: above its upper bound, taken at 10
  const std::vector<double> x = {5, 5e-6, 7, 3.99995, 0, -2, 12};
  Model md(e.env, d);
  QRXsetdblparam(md.env(), "FeasibilityTol", 1e-6);
  ASSERT_EQ(model_set_warm_starts(md.model, 1, 0, -1, nullptr, x.data()), 0);
  model_validate_user_warm_start(md.model);
  ASSERT_EQ(md.model->Warm->StartKind, kWarmStartPrimal);
  SimplexWork& w = build(md);
  // x2 and the equality row's slack basic; row 0's slack at its lower bound, where the
  // start puts it at 100 - 25.999955.
  const std::vector<int> start = {-1, -1, 0, -2, -3, -3, -1, -1, 0};
  ASSERT_EQ(warm_start<double>(md, start.data()), 0);
  const std::vector<int> index = {0, 3, 5, 6, d.n + 0};
  const std::vector<double> value = {5, 3.99995, -2, 10, 100 - 25.999955};
  ASSERT_EQ(w.SuperCount, 5);
  for (int k = 0; k < w.SuperCount; ++k) {
    EXPECT_EQ(w.SuperIndex[k], index[k]);
    const double user = dualtest::col_negated(w, w.SuperIndex[k]) ? -w.SuperValue[k] : w.SuperValue[k];
    EXPECT_NEAR(user, value[k], 1e-9) << "entry " << k;
    EXPECT_EQ(w.VarStatus[index[k]], -3);
  }
  EXPECT_EQ(w.VarStatus[1], -1);
  EXPECT_EQ(w.VarStatus[4], -3);
  EXPECT_NE(md.log.find("Primal warm-start: 5 superbasic variables.\n"), std::string::npos) << md.log;
  EXPECT_EQ(md.model->Warm->StartKind, kWarmStartNone);
  EXPECT_EQ(factor_fault<double>(d, w), "");
}

// After switches between the methods the automatic scheme is devex, steepest edge
// after trouble when switched more than twice; perturbations shrink twentyfold, not
// below 1e-7.
TEST(Primini, PricingAndPerturbationAfterSwitches) {
  struct Row {
    int switches, trouble;
    double perturb;
    int scheme;
    double perturbAfter;
  };
  const Row rows[] = {
      {0, 0, 1e-5, 0, 1e-5},  {1, 3, 1e-5, 0, 1e-5},   {2, 0, 1e-5, 2, 5e-7},     {2, 4, 1e-5, 2, 5e-7},
      {3, 0, 1e-6, 2, 1e-7},  {3, 1, 2e-6, 1, 1e-7},   {7, 2, 5e-8, 1, 5e-8},     {-3, 0, 1e-5, 2, 1e-5},
  };
  Env e;
  const LpData d = mixed_bounds();
  for (const Row& r : rows) {
    Model md(e.env, d);
    SimplexWork& w = build(md);
    ASSERT_EQ(w.Pricing, -1);
    w.PrimDualSwitch = r.switches;
    w.TroubleCount = r.trouble;
    w.PerturbBase = r.perturb;
    ASSERT_EQ(warm_start<double>(md, nullptr), 0);
    EXPECT_EQ(w.PricingScheme, r.scheme) << "switches " << r.switches << " trouble " << r.trouble;
    EXPECT_NEAR(w.PerturbBase, r.perturbAfter, 1e-15) << "switches " << r.switches;
    EXPECT_EQ(w.PrimDualSwitch, std::abs(r.switches));
    if (r.scheme != 0) {
      // Reference framework of the start basis.
      const PrimalPricing<double>& pp = *w.primal_pricing<double>();
      for (int k = 0; k < d.n + d.m; ++k) {
        EXPECT_EQ(pp.RefWeights[k], w.VarStatus[k] < 0 ? 1.0 : 0.0);
        EXPECT_EQ(w.NonbasicFlag[k], w.VarStatus[k] < 0 ? 1 : 0);
      }
    }
  }
}

// Sum of squared violations of x in the caller's rows ('>' rows the other way).
double violations(const LpData& d, const std::vector<double>& x) {
  double h = 0;
  for (int i = 0; i < d.m; ++i) {
    double ax = 0;
    for (int j = 0; j < d.n; ++j) ax += d.a(i, j) * x[j];
    const double v = d.rowSense[i] == '=' ? ax - d.rhs[i] : (d.rowSense[i] == '<' ? std::max(0.0, ax - d.rhs[i])
                                                                                   : std::max(0.0, d.rhs[i] - ax));
    h += v * v;
  }
  return h;
}

struct CrashOut {
  int rc;
  std::vector<double> x;
  double h, work;
};

CrashOut run_crash(Model& md) {
  SimplexWork& w = build(md);
  EXPECT_EQ(sopt_alloc_primal_pricing<double>(w), 0);
  CrashOut out{0, std::vector<double>(w.Cols), 0, 0};
  out.rc = primini_crash(md.model->Env, w, out.x.data(), &out.h, &out.work);
  for (int j = 0; j < w.Cols; ++j)
    if (dualtest::col_negated(w, j)) out.x[j] = -out.x[j];  // the caller's orientation
  return out;
}

// First objective weight of 5 * 0.8^k whose half squared falls below 1e-6.
double last_weight_below(double limit) {
  double g = 5;
  while (!(g * g / 4 < limit)) g *= 0.8;
  return g;
}

// One variable, cost 1 (weight 5, then 0.8 times smaller each sweep), against rows
// worked by hand: each sweep lands on the exact minimizer of the weighted objective
// plus squared violations, which the last sweep fixes.
TEST(PriminiCrash, OneVariableMinimizers) {
  Env e;
  {
    // x = 3 as an equality: minimizer 3 - g/2; stops once (g/2)^2 < 1e-6.
    LpData d;
    d.add_col(1, 0, 10, {{d.add_row('=', 3), 1}});
    Model md(e.env, d);
    const CrashOut out = run_crash(md);
    const double g = last_weight_below(1e-6);
    EXPECT_EQ(out.rc, 0);
    EXPECT_NEAR(out.x[0], 3 - g / 2, 1e-12);
    EXPECT_NEAR(out.h, g * g / 4, 1e-15);
    EXPECT_EQ(md.w()->VarStatus[0], -3);
  }
  {
    // x = 7 and x >= 5: from 0 the '>' row stops being violated at 5 on the way.
    LpData d;
    d.add_col(1, 0, 10, {{d.add_row('=', 7), 1}, {d.add_row('>', 5), 1}});
    Model md(e.env, d);
    const CrashOut out = run_crash(md);
    const double g = last_weight_below(1e-6);
    EXPECT_NEAR(out.x[0], 7 - g / 2, 1e-12);
    EXPECT_LT(out.h, 1e-6);
  }
  {
    // x = 3 and x <= 2 conflict: the minimizer (10 - g) / 4 tends to 2.5 with h = 0.5,
    // and the sweeps run until the weight is spent.
    LpData d;
    d.add_col(1, 0, 10, {{d.add_row('=', 3), 1}, {d.add_row('<', 2), 1}});
    Model md(e.env, d);
    const CrashOut out = run_crash(md);
    double g = 5;
    int sweeps = 1;
    while (g * 0.8 > 1e-10) {
      g *= 0.8;
      ++sweeps;
    }
    EXPECT_NEAR(out.x[0], (10 - g) / 4, 1e-12);
    EXPECT_NEAR(out.h, 0.5, 1e-9);
    const SimplexWork& w = *md.w();
    EXPECT_NEAR(out.work, sweeps * (5.0 * w.Nonzeros + 8.0 * w.Cols) * w.WorkFactor, 1e-6);
  }
  {
    // x <= 2 with a negative cost and an upper bound of 1.5: the bound stops it (status
    // -2 exactly on the bound).
    LpData d;
    d.add_col(-1, 0, 1.5, {{d.add_row('<', 2), 1}});
    Model md(e.env, d);
    const CrashOut out = run_crash(md);
    EXPECT_EQ(out.x[0], 1.5);
    EXPECT_EQ(md.w()->VarStatus[0], -2);
  }
}

// A system the variables can meet within their bounds without costs: one sweep brings
// the violations below 1e-6 and the crash stops there.
TEST(PriminiCrash, StopsWhenRowsAreMet) {
  Env e;
  LpData d;
  const int r0 = d.add_row('=', 4), r1 = d.add_row('=', -3), r2 = d.add_row('<', 1);
  d.add_col(0, 0, 10, {{r0, 2}});
  d.add_col(0, -5, 5, {{r1, 1}, {r2, 1}});
  Model md(e.env, d);
  const CrashOut out = run_crash(md);
  EXPECT_EQ(out.rc, 0);
  EXPECT_LT(out.h, 1e-6);
  EXPECT_NEAR(violations(d, out.x), out.h, 1e-12);
  const SimplexWork& w = *md.w();
  EXPECT_DOUBLE_EQ(out.work, (5.0 * w.Nonzeros + 8.0 * w.Cols) * w.WorkFactor);
}

// Random LPs: the crash point lies within the bounds, its statuses match it, and its
// violations, evaluated here, are below those of the slack start.
TEST(PriminiCrash, ReducesViolationsOfTheSlackStart) {
  Env e;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1, 1);
  for (int rep = 0; rep < 20; ++rep) {
    LpData d;
    const int m = 4 + rep % 5, n = 6 + rep % 7;
    for (int i = 0; i < m; ++i) d.add_row("<=>"[i % 3], 3 + 5 * U(rng));
    for (int j = 0; j < n; ++j) {
      std::vector<std::pair<int, double>> col;
      for (int i = 0; i < m; ++i)
        if (U(rng) > 0.2) col.push_back({i, std::round(4 * U(rng) * 100) / 100});
      const double l = U(rng) > 0.7 ? -kInf : -2 + U(rng);
      d.add_col(U(rng), l, U(rng) > 0.6 ? kInf : 4 + U(rng), col);
    }
    Model md(e.env, d);
    std::vector<double> slackX(n);
    for (int j = 0; j < n; ++j) slackX[j] = d.lb[j] > -1e20 ? d.lb[j] : (d.ub[j] < 1e20 ? d.ub[j] : 0);
    const CrashOut out = run_crash(md);
    ASSERT_EQ(out.rc, 0);
    const SimplexWork& w = *md.w();
    for (int j = 0; j < n; ++j) {
      EXPECT_GE(out.x[j], d.lb[j] - 1e-12);
      EXPECT_LE(out.x[j], d.ub[j] + 1e-12);
      const int s = dualtest::user_status(w, j);
      if (s == -1) {
        EXPECT_EQ(out.x[j], d.lb[j]);
      } else if (s == -2) {
        EXPECT_EQ(out.x[j], d.ub[j]);
      }
    }
    const double before = violations(d, slackX), after = violations(d, out.x);
    EXPECT_NEAR(after, out.h, 1e-9 * (1 + after));
    if (before > 1e-6) {
      EXPECT_LT(after, before) << "rep " << rep;
    }
  }
}

// The penalty crash through the warm start: the rows are met, the variables between
// their bounds form the superbasic list with their values, and partial pricing is used.
TEST(PriminiCrash, WarmStartListsSuperbasics) {
  Env e;
  LpData d;
  const int r0 = d.add_row('=', 4), r1 = d.add_row('=', 3);
  d.add_col(0, 0, 10, {{r0, 2}});
  d.add_col(0, 0, 10, {{r1, 1}});
  d.add_col(1, 0, 10, {{r0, 1}, {r1, 1}});
  Model md(e.env, d);
  QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 2);
  QRXsetintparam(md.env(), "SimplexPricing", 2);
  SimplexWork& w = build(md);
  ASSERT_EQ(warm_start<double>(md, nullptr), 0);
  ASSERT_EQ(w.SuperCount, 2);
  std::vector<double> x(d.n, 0.0);
  for (int k = 0; k < w.SuperCount; ++k) {
    EXPECT_EQ(w.VarStatus[w.SuperIndex[k]], -3);
    x[w.SuperIndex[k]] = w.SuperValue[k];
  }
  EXPECT_NEAR(x[0], 2, 1e-3);
  EXPECT_NEAR(x[1], 3, 1e-3);
  EXPECT_EQ(w.VarStatus[2], -1);
  EXPECT_LT(violations(d, x), 1e-6);
  EXPECT_EQ(w.PricingScheme, 0);
  EXPECT_EQ(w.factor<double>()->SlackBasis, 1);
  EXPECT_EQ(factor_fault<double>(d, w), "");
}

// Triangular crash, first stage: candidates with finite upper bounds, cheapest first,
// move up when that lowers the row infeasibility or leaves it equal at a negative cost.
TEST(PriminiTriangular, CandidatesMoveToUpperBounds) {
  Env e;
  LpData d;
  const int r0 = d.add_row('>', 3), r1 = d.add_row('<', 10);
  d.add_col(1, 0, 4, {{r0, 1}});    // x0: needed after x1, moves
  d.add_col(-1, 0, 1, {{r0, 1}});   // x1: first by cost, moves
  d.add_col(-2, 0, 1, {{r1, 1}});   // x2: no change in infeasibility, negative cost: moves
  d.add_col(3, 0, 1, {{r1, 1}});    // x3: no change, positive cost: stays
  d.add_col(1, 0, 4, {{r1, 1}, {r0, -1}});  // x4: would violate row 0 again: stays
  Model md(e.env, d);
  QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", 1);
  SimplexWork& w = build(md);
  ASSERT_EQ(warm_start<double>(md, nullptr), 0);
  const std::vector<int> expected = {-2, -2, -2, -1, -1};
  for (int j = 0; j < d.n; ++j) EXPECT_EQ(w.VarStatus[j], expected[j]) << "x" << j;
  EXPECT_EQ(w.factor<double>()->SlackBasis, 1);  // no equality rows: no column enters
  EXPECT_EQ(factor_fault<double>(d, w), "");
}

// Random models with equality rows and short columns: the triangular crash replaces
// logicals of equality rows (held at zero, -4) and the basis is nonsingular; the
// factorization keeps it as it is.
TEST(PriminiTriangular, NonsingularBasisOnEqualityRows) {
  Env e;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> U(0, 1);
  int crashed = 0;
  for (int rep = 0; rep < 30; ++rep) {
    LpData d;
    const int m = 5 + rep % 11, n = m + 3 + rep % 5;
    for (int i = 0; i < m; ++i) d.add_row(U(rng) < 0.8 ? '=' : '<', 10 * U(rng) - 3);
    for (int j = 0; j < n; ++j) {
      const int len = 1 + static_cast<int>(U(rng) * std::min(m, 4));
      std::vector<std::pair<int, double>> col;
      std::vector<int> rows;
      while (static_cast<int>(rows.size()) < len) {
        const int i = static_cast<int>(U(rng) * m);
        if (std::find(rows.begin(), rows.end(), i) == rows.end()) rows.push_back(i);
      }
      for (int i : rows) col.push_back({i, (U(rng) < 0.5 ? -1 : 1) * (0.5 + U(rng))});
      const double l = U(rng) < 0.2 ? -kInf : 0;
      d.add_col(U(rng) - 0.3, l, U(rng) < 0.5 ? kInf : 5, col);
    }
    Model md(e.env, d);
    QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", rep % 2 ? 1 : -1);
    SimplexWork& w = build(md);
    ASSERT_EQ(warm_start<double>(md, nullptr), 0);
    int structural = 0;
    for (int j = 0; j < d.n; ++j) structural += w.VarStatus[j] >= 0;
    for (int i = 0; i < d.m; ++i) {
      const int s = w.VarStatus[d.n + i];
      if (s < 0) {
        EXPECT_EQ(s, -4);
        EXPECT_EQ(d.rowSense[i], '=');
      }
    }
    for (int p = 0; p < d.m; ++p) {
      const int k = w.factor<double>()->Header[p];
      EXPECT_EQ(w.BasicBoundCode[p], w.Lower[k] <= -w.InfBound ? 'F' : 'N');
    }
    if (structural > 0) {
      ++crashed;
      EXPECT_EQ(w.factor<double>()->SlackBasis, 0);
      EXPECT_EQ(w.StartKind, 1);
    }
    EXPECT_EQ(basis_fault<double>(d, w), "") << "rep " << rep;
    EXPECT_EQ(factor_fault<double>(d, w), "") << "rep " << rep;
  }
  EXPECT_GT(crashed, 20);
}

// Bad bounds found at the start decide the run.
TEST(Primini, BadBoundsDecideTheRun) {
  Env e;
  const LpData d = mixed_bounds();
  Model md(e.env, d);
  SimplexWork& w = build(md);
  ASSERT_EQ(w.Status, 1);
  w.Lower[0] = 6;  // above its upper bound 5
  w.BoundsUnchecked = 1;
  ASSERT_EQ(warm_start<double>(md, nullptr), 0);
  EXPECT_EQ(w.Status, 3);
}

}  // namespace
