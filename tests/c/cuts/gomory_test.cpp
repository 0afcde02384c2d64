// Gomory cuts: the coefficient rules (hand-worked values, and validity on one-row
// integer sets by enumeration), the generator on the validity models with scaled and
// unscaled relaxations (every cut checked against the feasible set), its guards, its
// limits, memory exhaustion, and the public road through GomoryPasses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "cut_harness.h"
#include "cuts/gomory.h"
#include "log_lines.h"
#include "models.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/relsolve.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "simplex/real.h"
#include "simplex/soptwork.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// ---- Coefficient rules ----

struct CoefCase {
  int rule;  // 0 mixed-integer rounding, 1 strengthened
  double a, f0, expect;
};

template <class Real>
double coef(int rule, double a, double f0) {
  return static_cast<double>(rule == 0 ? gomory_coef_gmi<Real>(Real(a), Real(f0))
                                       : gomory_coef_strong<Real>(Real(a), Real(f0)));
}

TEST(GomoryCoef, HandWorked) {
  const CoefCase cases[] = {
      {0, 0.3, 0.5, 0.6},        // fa below f0: fa / f0
      {0, 0.7, 0.5, 0.6},        // above: (1 - fa) / (1 - f0)
      {0, -1.7, 0.5, 0.6},       // only the fraction counts
      {0, 2.0, 0.25, 0.0},       // integral terms cost nothing
      {1, 0.8, 0.5, 4.0 / 15},   // k 2, g1 = g2 = 1: r = (0.8 - 2/3) / 0.5
      {1, 0.3, 0.5, 0.6},        // below f0 as the rounding rule
      {1, 0.9, 0.25, 0.4},       // k 4, g1 3 and g2 4 differ: min(r, s) with r = (0.9 - 0.8) / 0.25
  };
  for (const CoefCase& c : cases) {
    EXPECT_NEAR(coef<double>(c.rule, c.a, c.f0), c.expect, 1e-12) << c.rule << " " << c.a << " " << c.f0;
    EXPECT_NEAR(coef<Quad>(c.rule, c.a, c.f0), c.expect, 1e-12) << "quad " << c.rule << " " << c.a;
  }
}

// For x + sum a_i y_i = b with x integer and y integer non-negative, both rules give
// sum pi(a_i) y_i >= 1 at every solution (checked over y in [0, D)^3 on rows with
// denominators D).
TEST(GomoryCoef, ValidOnOneRowIntegerSets) {
  std::mt19937 g(61);
  for (int D : {7, 10, 12}) {
    for (int trial = 0; trial < 40; ++trial) {
      double a[3];
      for (double& v : a) v = static_cast<int>(g() % (6 * D)) / static_cast<double>(D) - 3.0;
      const double f0 = (1 + static_cast<int>(g() % (D - 1))) / static_cast<double>(D);
      for (int rule = 0; rule < 2; ++rule) {
        double pi[3];
        for (int i = 0; i < 3; ++i) pi[i] = coef<double>(rule, a[i], f0);
        for (int y0 = 0; y0 < D; ++y0)
          for (int y1 = 0; y1 < D; ++y1)
            for (int y2 = 0; y2 < D; ++y2) {
              const double s = a[0] * y0 + a[1] * y1 + a[2] * y2;
              const double fr = s - std::floor(s + 1e-9);
              if (std::fabs(fr - f0) > 1e-9) continue;  // x = b - s not integral
              const double lhs = pi[0] * y0 + pi[1] * y1 + pi[2] * y2;
              ASSERT_GE(lhs, 1.0 - 1e-9) << "rule " << rule << " D " << D << " a " << a[0] << " " << a[1] << " "
                                         << a[2] << " f0 " << f0 << " y " << y0 << y1 << y2;
            }
      }
    }
  }
}

// ---- The generator on small models ----

// max x2 s.t. 3x1 + 2x2 <= 6, -3x1 + 2x2 <= 0, x >= 0 integer: LP optimum (1, 1.5).
TestMip triangle() {
  TestMip t;
  t.name = "triangle";
  t.sense = QRX_MAXIMIZE;
  t.add_col(0, 0, 10, 'I');
  t.add_col(1, 0, 10, 'I');
  t.add_col(0, 0, 10, 'I');  // a third, idle column (the generator wants three)
  t.add_row({{0, 3}, {1, 2}}, '<', 6);
  t.add_row({{0, -3}, {1, 2}}, '<', 0);
  return t;
}

// n integer columns in [0, 1] with 2 x_j <= 1 each, max sum x: every x_j basic at 0.5.
TestMip halves(int n) {
  TestMip t;
  t.name = "halves" + std::to_string(n);
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < n; ++j) {
    t.add_col(1, 0, 1, 'I');
    t.add_row({{j, 2}}, '<', 1);
  }
  return t;
}

void set_lp(CutHarness& h, int end_factor, int scale) {
  QRXenv* e = QRXgetenv(h.lp_model());
  EXPECT_EQ(QRXsetintparam(e, "Method", 1), 0);
  EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_SIMPLEXENDFAC", end_factor), 0);
  EXPECT_EQ(QRXsetintparam(e, "ScaleFlag", scale), 0);
  h.use_relaxation(true);
}

struct Call {
  int rc = 0, cuts = 0, cand_count = 0;
  std::vector<int> cand;
  GomoryTrace trace{};
};

template <class Real = double>
Call generate(CutHarness& h, int max_rank = 5, int use_cutoff = 1) {
  Call c;
  const std::vector<int>& frac = h.fractional();
  c.cand.assign(frac.size() + 1, -1);
  double work = 0;
  c.rc = gomory_generate<Real>(h.node(), h.relaxation(), h.point(), static_cast<int>(frac.size()), frac.data(),
                               max_rank, use_cutoff, &c.cand_count, c.cand.data(), &c.cuts, &work, &c.trace);
  h.collect();
  return c;
}

SimplexWork* work_area(CutHarness& h) { return work_model_simplex(reinterpret_cast<SolverModel*>(h.lp_model())); }

TEST(Gomory, TriangleCutIsValidAndTight) {
  const TestMip t = triangle();
  CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
  set_lp(h, 1, 0);
  EXPECT_NEAR(h.solve_lp(), -1.5, 1e-9);
  ASSERT_EQ(sopt_factor_update_count(work_area(h)), 0);
  const Call c = generate(h);
  EXPECT_EQ(c.rc, 0);
  ASSERT_GE(c.cuts, 1);
  Oracle oracle(h.env(), t);
  for (const Cut& cut : h.cuts()) {
    EXPECT_EQ(cut.type, 2);
    EXPECT_EQ(cut.rank, 1);
    EXPECT_EQ(cut.sense, '<');
    EXPECT_LE(oracle.max_relative_violation(cut), 1e-9);
    // Violated at the LP point.
    EXPECT_GT(cutharness::activity(cut.ind, cut.val, h.point()), cut.rhs + 1e-6);
  }
  // Rank-1 rows never stay candidates.
  EXPECT_EQ(c.cand_count, 0);
}

// The triangle with x3 (objective -1, nonbasic at 0) in both rows: x2's row reads
// x2 + x3 + s1/4 + s2/4 = 1.5 over model rows only (rank 1), so the double build
// tightens x3 <= 1 globally (its rows alone allow 3); the 128-bit build leaves the
// bounds. x2's own bound is left to the cut.
TEST(Gomory, RankOneRowsTightenBoundsInTheDoubleBuildOnly) {
  TestMip t = triangle();
  t.obj[2] = -1;
  t.rows[0].push_back({2, 2});
  t.rows[1].push_back({2, 2});
  for (int quad : {0, 1}) {
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 1, 0);
    if (quad) {
      EXPECT_EQ(QRXsetintparam(QRXgetenv(h.lp_model()), "Quad", 1), 0);
    }
    h.solve_lp();
    const double* ub = tree_local_upper_bounds(h.state());
    const double ub1 = ub[1], ub2 = ub[2];
    ASSERT_GT(ub2, 1.0);
    const Call c = quad ? generate<Quad>(h) : generate<double>(h);
    EXPECT_EQ(c.rc, 0);
    EXPECT_GE(c.cuts, 1) << quad;
    EXPECT_EQ(c.trace.propagated > 0, quad == 0);
    EXPECT_EQ(ub[2], quad ? ub2 : 1.0);
    EXPECT_EQ(ub[1], ub1);
    Oracle oracle(h.env(), t);
    for (const Cut& cut : h.cuts()) EXPECT_LE(oracle.max_relative_violation(cut), 1e-9);
  }
}

TEST(Gomory, QuadBuildFindsTheSameCuts) {
  const TestMip t = triangle();
  CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
  set_lp(h, 1, 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(h.lp_model()), "Quad", 1), 0);
  h.solve_lp();
  ASSERT_EQ(work_area(h)->Precision, 1);
  ASSERT_EQ(sopt_factor_update_count(work_area(h)), 0);
  int count = 0, cand_count = 0;
  double work = 0;
  const std::vector<int>& frac = h.fractional();
  EXPECT_EQ(gomory_separate(h.node(), h.relaxation(), h.point(), static_cast<int>(frac.size()), frac.data(), 5, 1,
                            &cand_count, nullptr, &count, &work),
            0);
  h.collect();
  ASSERT_GE(count, 1);
  Oracle oracle(h.env(), t);
  for (const Cut& cut : h.cuts()) EXPECT_LE(oracle.max_relative_violation(cut), 1e-9);
}

TEST(Gomory, GuardsGiveNoCutAndNoError) {
  const TestMip t = triangle();
  {
    // A factor with updates: no row is read.
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 0, 0);
    h.solve_lp();
    if (sopt_factor_update_count(work_area(h)) > 0) {
      const Call c = generate(h);
      EXPECT_EQ(c.rc, 0);
      EXPECT_EQ(c.cuts, 0);
      EXPECT_EQ(c.trace.rows, 0);
    }
  }
  {
    // No simplex work area.
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    h.use_relaxation(true);
    h.set_point({1, 1.5, 0});
    const Call c = generate(h);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.cuts, 0);
  }
  {
    // A relaxation that is not optimal (infeasible bounds).
    TestMip u = triangle();
    CutHarness h(u, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 1, 0);
    EXPECT_EQ(QRXsetdblattrelement(h.lp_model(), "LB", 1, 5.0), 0);
    h.solve_lp();
    h.set_point({1, 1.5, 0});
    const Call c = generate(h);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.cuts, 0);
  }
  {
    // Rank limit 0: every row is over it and stays a candidate.
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 1, 0);
    h.solve_lp();
    const Call c = generate(h, 0);
    EXPECT_EQ(c.cuts, 0);
    EXPECT_GT(c.trace.over_rank, 0);
    EXPECT_EQ(c.cand_count, c.trace.rows);
  }
  {
    // A point that is not the basis's.
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 1, 0);
    h.solve_lp();
    h.set_point({0.5, 0.5, 0.25});
    const Call c = generate(h);
    EXPECT_EQ(c.cuts, 0);
  }
}

// The triangle's x2 = 1.5: down branch +0.5, up branch infeasible. Under a cutoff of
// -1.2 (an incumbent of 1.2) both branches are beyond it: both bounds are tightened
// and the candidate gives no cut; without the use-cutoff flag nothing is fixed.
TEST(Gomory, CutoffFixesBothBoundsOnlyWhenAllowed) {
  const TestMip t = triangle();
  for (int use : {1, 0}) {
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 1, 0);
    h.solve_lp();
    ASSERT_NE(h.state()->root->pool, nullptr);
    h.state()->root->pool->cutoff = -1.2;
    const Call c = generate(h, 5, use);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.trace.fixed, use ? 2 : 0);
    EXPECT_EQ(c.cuts, use ? 0 : 1);
    // No integer point beats 1.2: the domain is empty.
    if (use) {
      EXPECT_TRUE(boundset_is_infeasible(h.state()->domain));
    }
  }
}

TEST(Gomory, RowAndEstimateLimits) {
  struct LimitCase {
    int n;
    int estimated, rows;
  };
  for (const LimitCase& lc : {LimitCase{250, 250, 200}, LimitCase{2100, 2000, 200}}) {
    const TestMip t = halves(lc.n);
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    set_lp(h, 1, 0);
    h.solve_lp();
    ASSERT_EQ(static_cast<int>(h.fractional().size()), lc.n);
    const Call c = generate(h);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.trace.candidates, lc.n);
    EXPECT_EQ(c.trace.estimated, lc.estimated);
    EXPECT_EQ(c.trace.rows, lc.rows);
    EXPECT_EQ(c.cuts, lc.rows);  // each row gives x_j <= 0
    for (const Cut& cut : h.cuts()) {
      ASSERT_EQ(cut.ind.size(), 1u);
      EXPECT_NEAR(cut.rhs / cut.val[0], 0.0, 1e-9);
    }
  }
}

// The spread of a cut's coefficients: max x0 - y s.t. x0 - y / M <= 0.5 (x0 integer,
// y continuous, LP point x0 = 0.5) gives x0 - (2 / M) y <= 0, a spread of M / 2.
// Seven orders of magnitude are allowed, four when the row is a cut row whose slack
// the cut substitutes.
TEST(Gomory, CoefficientSpreadLimits) {
  struct SpreadCase {
    bool cut_row;
    double M;
    bool kept;
  };
  const SpreadCase cases[] = {
      {false, 1.9e7, true}, {false, 2.1e7, false}, {true, 1.9e4, true}, {true, 2.1e4, false}};
  for (const SpreadCase& sc : cases) {
    TestMip t;
    t.name = "spread";
    t.sense = QRX_MAXIMIZE;
    t.add_col(1, 0, 10, 'I');
    t.add_col(-1, 0, 100, 'C');
    t.add_col(0, 0, 10, 'I');  // idle
    const int ind[] = {0, 1};
    const double val[] = {1.0, -1.0 / sc.M};
    if (sc.cut_row) t.add_row({{2, 1}}, '<', 9);
    else t.add_row({{0, val[0]}, {1, val[1]}}, '<', 0.5);
    CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}});
    if (sc.cut_row) {
      // The row as a rank-1 cut held in the relaxation after the model row.
      CutPool* pool = h.state()->cuts;
      const int from = pool->candidates.count;
      ASSERT_EQ(cutset_add_new_cut(h.state(), 2, ind, val, '<', 7, 1, &pool->candidates, 0.5, 1.0, nullptr), 0);
      ASSERT_EQ(cutset_activate_candidates(h.model()->Env, pool, from), 0);
      ASSERT_EQ(QRXaddconstr(h.lp_model(), 2, const_cast<int*>(ind), const_cast<double*>(val), '<', 0.5, nullptr), 0);
    }
    set_lp(h, 1, 0);
    ASSERT_NEAR(h.solve_lp(), -0.5, 1e-9);
    const Call c = generate(h);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.cuts, sc.kept ? 1 : 0) << sc.cut_row << " " << sc.M;
    EXPECT_EQ(c.trace.wide_range, sc.kept ? 0 : 1) << sc.cut_row << " " << sc.M;
    for (const Cut& cut : h.cuts()) {
      ASSERT_EQ(cut.ind, (std::vector<int>{0, 1}));
      EXPECT_NEAR(cut.val[0] / -cut.val[1], sc.M / 2, 1e-6 * sc.M);
    }
  }
}

TEST(Gomory, MemoryExhaustionLeavesNothing) {
  const TestMip t = triangle();
  testalloc::Budget budget;
  CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 1}}, &budget);
  set_lp(h, 1, 0);
  h.solve_lp();
  // Once, so the node's cut list has its room.
  ASSERT_GE(generate(h).cuts, 1);
  testalloc::each_refusal(budget, 200, [&] {
    int count = 0, cand_count = 0;
    double work = 0;
    const std::vector<int>& frac = h.fractional();
    const int rc = gomory_separate(h.node(), h.relaxation(), h.point(), static_cast<int>(frac.size()), frac.data(),
                                   5, 1, &cand_count, nullptr, &count, &work);
    h.collect();
    return rc;
  });
}

// ---- Validity on the seeded models, with scaled and unscaled relaxations ----

struct Setting {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
  int scale;  // ScaleFlag of the relaxation
};

const Setting kSettings[] = {
    {"GomoryUnscaled", {{"Cuts", 0}, {"GomoryPasses", 5}}, 0},
    {"GomoryScaled", {{"Cuts", 0}, {"GomoryPasses", 5}}, 2},
    {"Cuts2", {{"Cuts", 2}}, -1},
};

class GomoryValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

TEST_P(GomoryValidity, EveryCutHolds) {
  const TestMip& t = std::get<0>(GetParam());
  const Setting& setting = kSettings[std::get<1>(GetParam())];
  CutHarness h(t, setting.params);
  set_lp(h, 1, setting.scale);
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();
  auto [first, last] = h.run_rounds(3);
  if (std::isfinite(opt)) {
    EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt))) << "the cuts cut off the optimum";
  }
  (void)first;
  cutharness::expect_cuts_valid(h, oracle, 1e-6);
}

std::vector<std::tuple<TestMip, int>> cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < static_cast<int>(std::size(kSettings)); ++s) v.push_back({t, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, GomoryValidity, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::get<0>(info.param).name + "_" + kSettings[std::get<1>(info.param)].name;
});

// The validity models are not vacuous: the generator cuts many of their LP points, on
// scaled as on unscaled relaxations.
TEST(Gomory, CutsAppearOnScaledAndUnscaledRelaxations) {
  for (int scale : {0, 2}) {
    int models_cut = 0, scaled_areas = 0;
    for (const TestMip& t : cutmodels::all_models()) {
      CutHarness h(t, {{"Cuts", 0}, {"GomoryPasses", 5}});
      set_lp(h, 1, scale);
      h.solve_lp();
      if (h.fractional().empty()) continue;
      if (work_area(h) && work_area(h)->RowScale) ++scaled_areas;
      models_cut += generate(h).cuts > 0 ? 1 : 0;
    }
    EXPECT_GE(models_cut, 10) << "ScaleFlag " << scale;
    if (scale == 2) {
      EXPECT_GT(scaled_areas, 0);
    }
  }
}

// ---- The public road ----

struct BlackBox {
  double obj = 0;
  testlog::LogLines log;
};

// The triangle with objective weight w on x1 as well. (With w 0 its only Gomory cut,
// x2 <= 1, is parallel to the objective, and the pool does not take such cuts.)
BlackBox solve_triangle(double w, const std::vector<std::pair<const char*, int>>& params) {
  BlackBox r;
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXsetlogcallbackfuncenv(env, &testlog::LogLines::callback, &r.log), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  TestMip t = triangle();
  t.obj[0] = w;
  QRXmodel* model = cutharness::load(env, t, true);
  QRXenv* menv = QRXgetenv(model);
  EXPECT_EQ(QRXsetdblparam(menv, "Heuristics", 0.0), 0);
  for (auto [name, v] : params) EXPECT_EQ(QRXsetintparam(menv, name, v), 0) << name;
  EXPECT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &r.obj), 0);
  QRXfreemodel(model);
  QRXfreeenv(env);
  return r;
}

TEST(GomoryPublic, GomoryPassesSwitchTheFamily) {
  // Probing off (it settles the triangle before any separation pass) and no bounds
  // from cuts (the Gomory cut x1 <= 1 would become a bound, leaving no cut to count).
  const BlackBox on = solve_triangle(0.5, {{"Presolve", 0},
                                           {"Cuts", 0},
                                           {"GomoryPasses", 1},
                                           {"QUOR_PAR_ROOTPROBE", 0},
                                           {"QUOR_PAR_MIPBDSTRENGTH", 0}});
  EXPECT_NEAR(on.obj, 1.5, 1e-9);
  std::string text;
  for (const std::string& l : on.log.lines) text += l + "\n";
  EXPECT_TRUE(on.log.has_prefix("  Gomory: ")) << text;
  const BlackBox off = solve_triangle(0.5, {{"Presolve", 0}, {"Cuts", 0}, {"GomoryPasses", 0}});
  EXPECT_NEAR(off.obj, 1.5, 1e-9);
  EXPECT_FALSE(off.log.has_prefix("  Gomory: "));
  const BlackBox plain = solve_triangle(0.0, {{"Presolve", 0}, {"Cuts", 0}, {"GomoryPasses", 1}});
  EXPECT_NEAR(plain.obj, 1.0, 1e-9);
}

TEST(GomoryPublic, AutomaticLevelsAreNotSettable) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "GomoryPasses", -2), 10008);
  QRXfreeenv(env);
}

}  // namespace
