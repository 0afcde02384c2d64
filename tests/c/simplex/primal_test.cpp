// The primal simplex end to end on work areas built from models: hand-worked LPs with
// their optima and bases in both number types, tiny boxed LPs against the dual's
// optimum, infeasible and unbounded models, the iteration limit, a start from an
// optimal basis, the hand-over between the two drivers, the netlib test models, and
// the dual against the primal's optimum on tiny degenerate integer LPs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dual_support.h"
#include "runtime/timer.h"
#include "simplex/putility.h"

using dualtest::Env;
using dualtest::LpData;
using dualtest::boxed;
using dualtest::free_and_fixed;
using dualtest::degenerate;
using dualtest::upper_only;
using dualtest::all_free;
using dualtest::Model;

namespace {

constexpr double kInf = 1e30;

struct PrimalRun {
  int rc = 0;
  int status = 0;
  int switches = 0;
  double obj = 0;
  double iters = 0;
};

// Builds the work area on the primal side and runs the primal driver. A request for
// the other method is answered as the run loop answers it: the dual continues from the
// basis the primal left, and the other way round.
PrimalRun run_primal(Model& md, bool build = true, int side = 0) {
  PrimalRun out;
  double work = 0;
  if (build) {
    out.rc = lpini_build_work(md.model, side, &work);
    if (out.rc) return out;
  }
  WorkTimer timer;
  timer_init(&timer, 0);
  SimplexWork* w = md.w();
  for (int cycle = 0; cycle < 25; ++cycle) {
    out.rc = side == 0 ? sopt_dispatch_primal(md.model, &timer) : sopt_dispatch_dual(md.model, &timer);
    if (out.rc) break;
    if (w->Status == -1002) {
      out.rc = lpini_switch_to_quad(*w, &side);
      if (out.rc) break;
      continue;
    }
    if (w->Status != -1004) break;
    ++out.switches;
    side = 1 - side;
    w->Status = 1;
  }
  out.status = w->Status;
  out.obj = w->DataSense * w->ObjValue;
  out.iters = w->Iters + w->PriorIters;
  return out;
}

dualtest::Outcome dual_run(Model& md) { return dualtest::run_dual(md, 5); }

// min x2 s.t. x1 + x2 >= 1, x1 <= 0.5 as a row, x2 <= 10 with no lower bound on x2:
// x2 rises to 0.5. And an upper bound that binds on a basic variable with an infinite
// lower bound: max x2 s.t. x2 - x1 <= 8, 0 <= x1 <= 1, x2 <= 3 (no lower): x2 = 3.
LpData upper_binds() {
  LpData d;
  d.sense = -1;
  const int r0 = d.add_row('<', 8);
  d.add_col(0, 0, 1, {{r0, -1}});
  d.add_col(1, -kInf, 3, {{r0, 1}});
  return d;
}

struct HandCase {
  const char* name;
  LpData (*make)();
  double obj;
  std::vector<double> x;
};

const HandCase kHandCases[] = {
    {"boxed", boxed, -5, {1, 2}},
    {"free_and_fixed", free_and_fixed, 17.5, {4.5, 2.5, 3, 1}},
    {"degenerate", degenerate, 8.0 / 3 + 2, {4.0 / 3, 4.0 / 3, 2}},
    {"upper_only", upper_only, -5, {-1, -2}},
    {"upper_binds", upper_binds, 3, {0, 3}},
    {"all_free", all_free, -2, {2, -1}},
};

class PrimalHand : public ::testing::TestWithParam<std::tuple<HandCase, int>> {};

TEST_P(PrimalHand, OptimalSolutionAndBasis) {
  const HandCase& c = std::get<0>(GetParam());
  const int quad = std::get<1>(GetParam());
  Env e;
  const LpData d = c.make();
  Model md(e.env, d);
  QRXsetintparam(md.env(), "Quad", quad);
  const PrimalRun out = run_primal(md);
  ASSERT_EQ(out.rc, 0);
  ASSERT_EQ(out.status, 2);
  EXPECT_EQ(out.switches, 0);
  EXPECT_NEAR(out.obj, c.obj, 1e-9 * (1 + std::fabs(c.obj)));
  const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
  ASSERT_TRUE(k.ok) << k.why;
  for (int j = 0; j < d.n; ++j) EXPECT_NEAR(k.x[j], c.x[j], 1e-9) << "x" << j;
  // The run leaves basic values measured from a finite lower bound.
  std::vector<double> xr =
      quad ? dualtest::run_values<Quad>(*md.w(), true) : dualtest::run_values<double>(*md.w(), true);
  for (int j = 0; j < d.n; ++j)
    if (md.w()->VarStatus[j] != -3) {
      EXPECT_NEAR(xr[j], k.x[j], 1e-9) << "run value of x" << j;
    }
}

INSTANTIATE_TEST_SUITE_P(HandWorked, PrimalHand,
                         ::testing::Combine(::testing::ValuesIn(kHandCases), ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_quad" : "_double");
                         });

// Random feasible bounded LPs of several sizes: the primal reaches the dual's optimum
// under every pricing scheme and leaves an optimal basis that an independent check
// confirms.
TEST(PrimalRandom, SameOptimumAsTheDual) {
  Env e;
  for (int pricing : {-1, 0, 1, 2})
  for (unsigned seed = 1; seed <= 60; ++seed) {
    const int m = 3 + seed % 17, n = 3 + (seed * 7) % 31;
    const LpData d = dualtest::random_lp(seed, m, n, 0.35);
    Model dual(e.env, d), primal(e.env, d);
    QRXsetintparam(primal.env(), "SimplexPricing", pricing);
    const dualtest::Outcome want = dual_run(dual);
    ASSERT_EQ(want.status, 2) << "seed " << seed;
    const PrimalRun got = run_primal(primal);
    ASSERT_EQ(got.rc, 0) << "seed " << seed;
    ASSERT_EQ(got.status, 2) << "seed " << seed;
    EXPECT_EQ(got.switches, 0) << "seed " << seed;
    EXPECT_NEAR(got.obj, want.obj, 1e-7 * (1 + std::fabs(want.obj))) << "seed " << seed;
    const dualtest::Check k = dualtest::check_basis(d, *primal.w(), 1e-7);
    EXPECT_TRUE(k.ok) << "seed " << seed << ": " << k.why;
  }
}

// Infeasible and unbounded models end with 3 (with the row of the inverse that proves
// it) and 5; an iteration limit of 0 ends with 7 before the first iteration.
TEST(PrimalDecided, InfeasibleUnboundedAndLimit) {
  Env e;
  {
    LpData d;  // x1 + x2 <= 1 and x1 + x2 >= 2
    const int r0 = d.add_row('<', 1), r1 = d.add_row('>', 2);
    d.add_col(1, 0, kInf, {{r0, 1}, {r1, 1}});
    d.add_col(1, 0, kInf, {{r0, 1}, {r1, 1}});
    Model md(e.env, d);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.switches, 0);
    std::string why;
    EXPECT_TRUE(dualtest::proves_infeasible(d, *md.w(), &why)) << why;
  }
  {
    LpData d;  // min -x1 s.t. x1 - x2 <= 1: x1 and x2 grow together
    const int r0 = d.add_row('<', 1);
    d.add_col(-1, 0, kInf, {{r0, 1}});
    d.add_col(0, 0, kInf, {{r0, -1}});
    Model md(e.env, d);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 5);
  }
  {
    Model md(e.env, boxed());
    QRXsetdblparam(md.env(), "IterationLimit", 0);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.status, 7);
    EXPECT_EQ(out.iters, 0);
  }
}

// A second run on the work area that holds the optimal basis ends at once, and a dual
// run continues from the basis the primal left (and the other way round).
TEST(PrimalStart, OptimalBasisEndsAtOnceAndDriversShareTheBasis) {
  Env e;
  const LpData d = dualtest::random_lp(7, 12, 20, 0.4);
  Model md(e.env, d);
  PrimalRun first = run_primal(md);
  ASSERT_EQ(first.status, 2);
  const double obj = first.obj;
  SimplexWork* w = md.w();
  w->Status = 1;
  const double before = w->Iters;
  PrimalRun again = run_primal(md, false);
  ASSERT_EQ(again.status, 2);
  EXPECT_EQ(w->Iters, before);
  EXPECT_NEAR(again.obj, obj, 1e-9 * (1 + std::fabs(obj)));
  w->Status = 1;
  PrimalRun dual = run_primal(md, false, 1);
  ASSERT_EQ(dual.status, 2);
  EXPECT_EQ(w->Iters, before);
  EXPECT_NEAR(dual.obj, obj, 1e-9 * (1 + std::fabs(obj)));
}

}  // namespace

namespace {

// The netlib test models from the slack basis under every pricing scheme: the published
// optima (netlib's problem summary table), reached without handing the model to the dual.
TEST(PrimalNetlib, PublishedOptima) {
  struct Case {
    const char* name;
    double opt;
  };
  const Case cases[] = {
      {"afiro", -4.6475314286E+02},  {"kb2", -1.7499001299E+03},    {"recipe", -2.6661600000E+02},
      {"bore3d", 1.3730803942E+03},  {"e226", -1.16389290664E+01},  {"boeing1", -3.3521356751E+02},
      {"degen2", -1.4351780000E+03}, {"pilot4", -2.5811392641E+03}, {"25fv47", 5.5018458883E+03},
  };
  Env e;
  for (int pricing : {-1, 0, 1, 2, 3})
  for (const Case& c : cases) {
    QRXsetintparam(e.env, "SimplexPricing", pricing);
    QRXmodel* model = nullptr;
    const std::string path = std::string(QRX_TEST_DATA_DIR) + "/netlib/" + c.name + ".mps.gz";
    ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &model), 0) << c.name;
    double work = 0;
    ASSERT_EQ(lpini_build_work(model, 0, &work), 0) << c.name;
    WorkTimer timer;
    timer_init(&timer, 0);
    SimplexWork* w = work_model_simplex(model);
    EXPECT_EQ(sopt_dispatch_primal(model, &timer), 0) << c.name;
    EXPECT_EQ(w->Status, 2) << c.name << " pricing " << pricing;
    EXPECT_NEAR(w->DataSense * w->ObjValue, c.opt, 1e-8 * std::fabs(c.opt)) << c.name << " pricing " << pricing;
    work_release(&model->Simplex);
    QRXfreemodel(model);
  }
}

}  // namespace

namespace {

// Start values at a known optimal point (every column nonbasic with its value, the
// slacks basic): the values inside their bounds become superbasic, and the run moves
// each to a bound or into the basis without losing the objective: no more iterations
// than superbasic variables, and a basic optimal solution at the end.
TEST(PrimalStart, StartValuesAtAnOptimalPoint) {
  Env e;
  for (unsigned seed : {3u, 11u, 19u, 27u}) {
    const LpData d = dualtest::random_lp(seed, 8 + seed % 5, 14 + seed % 7, 0.4);
    Model ref(e.env, d);
    ASSERT_EQ(dualtest::run_dual(ref, 5).status, 2);
    const dualtest::Check opt = dualtest::check_basis(d, *ref.w(), 1e-7);
    ASSERT_TRUE(opt.ok) << opt.why;

    Model md(e.env, d);
    double work = 0;
    ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
    std::vector<int> cstat(d.n, -1), rstat(d.m, 0);
    ASSERT_EQ(lpini_load_start(*md.w(), cstat.data(), rstat.data(), opt.x.data(), nullptr), 0);
    const int supers = md.w()->SuperCount;
    EXPECT_GT(supers, 0) << "seed " << seed;
    const PrimalRun out = run_primal(md, false);
    ASSERT_EQ(out.rc, 0);
    ASSERT_EQ(out.status, 2) << "seed " << seed;
    EXPECT_EQ(out.switches, 0);
    EXPECT_LE(out.iters, supers) << "seed " << seed;
    EXPECT_NEAR(out.obj, opt.obj, 1e-7 * (1 + std::fabs(opt.obj))) << "seed " << seed;
    const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-7);
    EXPECT_TRUE(k.ok) << "seed " << seed << ": " << k.why;
    for (int j = 0; j < d.n; ++j) EXPECT_NE(md.w()->VarStatus[j], -3) << "seed " << seed << " x" << j;
  }
}

}  // namespace

namespace {

// A feasible random LP with a column that only loosens '<' rows and improves the
// objective without limit.
LpData unbounded_lp(unsigned seed) {
  const int m = 4 + seed % 20, n = 4 + (seed * 7) % 25;
  LpData d = dualtest::random_lp(seed, m, n, 0.3);
  std::mt19937 g(seed);
  std::vector<std::pair<int, double>> col;
  for (int i = 0; i < d.m; ++i)
    if (d.rowSense[i] == '<' && g() % 2) col.push_back({i, -1.0});
  d.add_col(d.sense == 1 ? -1.0 : 1.0, 0, kInf, col);
  return d;
}

// The dual meets the unbounded ray on artificial bounds after factor updates and, when
// the factor must be fresh at the end, asks for the primal (-1004); the primal then
// decides unboundedness from the basis the dual left.
TEST(PrimalSwitch, DualHandsAnUnboundedRayToThePrimal) {
  Env e;
  int handed = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const LpData d = unbounded_lp(seed);
    Model md(e.env, d);
    QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXENDFAC", 1);
    const PrimalRun out = run_primal(md, true, 1);
    ASSERT_EQ(out.rc, 0) << "seed " << seed;
    EXPECT_EQ(out.status, 5) << "seed " << seed;
    EXPECT_LE(out.switches, 1) << "seed " << seed;
    handed += out.switches;
    if (out.switches == 1) {
      EXPECT_EQ(md.w()->PrimDualSwitch, 1) << "seed " << seed;
    }
  }
  EXPECT_GT(handed, 0);
}

}  // namespace

namespace {


// The primal reaches the dual's optimum in both number types and under the pricing
// schemes.
TEST(PrimalRandom, DegenerateIntegerLpsMatchTheDual) {
  Env e;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const LpData d = dualtest::integer_lp(seed, 5, 6);
    Model ref(e.env, d);
    const dualtest::Outcome want = dual_run(ref);
    ASSERT_EQ(want.status, 2) << "seed " << seed;
    for (int run = 0; run < 6; ++run) {
      const int quad = run % 2, pricing = run / 2 - 1;  // automatic, partial, steepest edge
      Model md(e.env, d);
      QRXsetintparam(md.env(), "Quad", quad);
      QRXsetintparam(md.env(), "SimplexPricing", pricing);
      const PrimalRun out = run_primal(md);
      ASSERT_EQ(out.rc, 0) << "seed " << seed;
      ASSERT_EQ(out.status, 2) << "seed " << seed;
      EXPECT_EQ(out.switches, 0) << "seed " << seed;
      EXPECT_NEAR(out.obj, want.obj, 1e-9 * (1 + std::fabs(want.obj))) << "seed " << seed << " quad " << quad << " pricing " << pricing;
      const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
      EXPECT_TRUE(k.ok) << "seed " << seed << ": " << k.why;
    }
  }
}

// The same LPs the other way round over a wider range of seeds: in both number types
// the dual reaches the primal's optimum, with a basis the independent check confirms.
// Degenerate vertices here once ended the dual's long step on a violation that the
// last flip removed up to rounding, and it reported such LPs infeasible.
TEST(DualRandom, DegenerateIntegerLpsReachThePrimalOptimum) {
  Env e;
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    const LpData d = dualtest::integer_lp(seed, 5, 6);
    for (int quad : {0, 1}) {
      Model ref(e.env, d);
      QRXsetintparam(ref.env(), "Quad", quad);
      const PrimalRun want = run_primal(ref);
      ASSERT_EQ(want.status, 2) << "seed " << seed << " quad " << quad;
      Model md(e.env, d);
      QRXsetintparam(md.env(), "Quad", quad);
      const dualtest::Outcome out = dual_run(md);
      ASSERT_EQ(out.rc, 0) << "seed " << seed;
      ASSERT_EQ(out.status, 2) << "seed " << seed << " quad " << quad;
      EXPECT_NEAR(out.obj, want.obj, 1e-9 * (1 + std::fabs(want.obj))) << "seed " << seed << " quad " << quad;
      const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
      EXPECT_TRUE(k.ok) << "seed " << seed << " quad " << quad << ": " << k.why;
    }
  }
}

}  // namespace

namespace {

// min -x0 s.t. x_j - x_{j+1} <= 0 along a chain, 0 <= x <= 1: every row is tight at the
// slack start, so the run begins with a long stretch of degenerate steps that the
// perturbation breaks; its shifts are gone at the end (x = 1, objective -1, and the
// final basis checks out on the unshifted data).
TEST(PrimalDegenerate, LongDegenerateChain) {
  Env e;
  for (int n : {40, 400}) {
    LpData d;
    for (int j = 0; j + 1 < n; ++j) d.add_row('<', 0);
    for (int j = 0; j < n; ++j) {
      std::vector<std::pair<int, double>> col;
      if (j + 1 < n) col.push_back({j, 1.0});
      if (j > 0) col.push_back({j - 1, -1.0});
      d.add_col(j == 0 ? -1.0 : 0.0, 0, 1, col);
    }
    Model md(e.env, d);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.rc, 0) << n;
    ASSERT_EQ(out.status, 2) << n;
    EXPECT_EQ(out.switches, 0) << n;
    EXPECT_NEAR(out.obj, -1, 1e-9) << n;
    EXPECT_EQ(md.w()->PerturbState, 0) << n;
    const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
    EXPECT_TRUE(k.ok) << n << ": " << k.why;
  }
}

}  // namespace

namespace {

// Models without rows or without columns: the bounds alone decide.
TEST(PrimalEdge, ModelsWithoutRowsOrColumns) {
  Env e;
  const std::vector<dualtest::EdgeCase> cases = dualtest::edge_cases();
  for (const dualtest::EdgeCase& c : cases) {
    Model md(e.env, c.d);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.rc, 0) << c.name;
    EXPECT_EQ(out.status, c.status) << c.name;
    if (c.status == 2) {
      EXPECT_NEAR(out.obj, c.obj, 1e-12) << c.name;
    }
  }
}

}  // namespace

namespace {

// Model data that only asks for a feasible point: the run ends at the first feasible
// basis with the objective dropped.
TEST(PrimalEdge, FeasibilityOnlyDataStopsAtTheFirstFeasibleBasis) {
  Env e;
  const LpData d = free_and_fixed();
  Model md(e.env, d);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 0, &work), 0);
  md.w()->KindTwo = 1;
  const PrimalRun out = run_primal(md, false);
  ASSERT_EQ(out.rc, 0);
  ASSERT_EQ(out.status, 2);
  EXPECT_EQ(out.obj, 0);
  const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
  // Feasible: only the dual side may fail, as the true costs no longer count.
  EXPECT_TRUE(k.ok || k.why.rfind("dual infeasible", 0) == 0) << k.why;
}

}  // namespace

namespace {

// The triangular crash puts structural columns into the basis in place of the logicals
// of equality rows before the first iteration; with QUOR_PAR_SIMPLEXCRASH 0 the run
// starts from the slack basis. Both reach the same optimum.
TEST(PrimalStart, TriangularCrashOnEqualityRows) {
  Env e;
  LpData d;  // min x1 + x2 + 2x3 s.t. x1 + x3 = 4, x2 + x3 = 3, x1 - x2 <= 5, x >= 0
  const int r0 = d.add_row('=', 4), r1 = d.add_row('=', 3), r2 = d.add_row('<', 5);
  d.add_col(1, 0, kInf, {{r0, 1}, {r2, 1}});
  d.add_col(1, 0, kInf, {{r1, 1}, {r2, -1}});
  d.add_col(2, 0, kInf, {{r0, 1}, {r1, 1}});
  for (int crash : {-1, 0}) {
    Model probe(e.env, d);
    QRXsetintparam(probe.env(), "QUOR_PAR_SIMPLEXCRASH", crash);
    QRXsetintparam(probe.env(), "Presolve", 0);  // the crash itself, not a presolved start
    QRXsetdblparam(probe.env(), "IterationLimit", 0);
    const PrimalRun first = run_primal(probe);
    EXPECT_EQ(first.iters, 0);
    // The crash basis here is already optimal, which the first pricing finds.
    EXPECT_EQ(first.status, crash == 0 ? 7 : 2);
    int basicCols = 0;
    for (int j = 0; j < d.n; ++j) basicCols += probe.w()->VarStatus[j] >= 0;
    if (crash == 0) {
      EXPECT_EQ(basicCols, 0);
    } else {
      EXPECT_EQ(basicCols, 2);
    }
    Model md(e.env, d);
    QRXsetintparam(md.env(), "QUOR_PAR_SIMPLEXCRASH", crash);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.status, 2) << crash;
    EXPECT_NEAR(out.obj, 7, 1e-9) << crash;  // x3 = 0 is cheapest: x = (4, 3, 0)
    const dualtest::Check k = dualtest::check_basis(d, *md.w(), 1e-9);
    EXPECT_TRUE(k.ok) << k.why;
  }
}

}  // namespace

namespace {

// Random infeasible LPs (two rows that contradict each other added to a feasible one):
// the primal decides them itself and leaves the row of the inverse that proves it.
TEST(PrimalDecided, InfeasibleModelsCarryTheirProof) {
  Env e;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const int m = 4 + seed % 20, n = 4 + (seed * 7) % 25;
    LpData d = dualtest::random_lp(seed, m, n, 0.3);
    std::mt19937 g(seed);
    const int r1 = d.add_row('<', 1.0), r2 = d.add_row('>', 2.0);
    for (int j = 0; j < n; ++j)
      if (j == 0 || g() % 3 == 0) {
        const double v = 1.0 + g() % 3;
        d.cols[j].push_back({r1, v});
        d.cols[j].push_back({r2, v});
      }
    Model md(e.env, d);
    const PrimalRun out = run_primal(md);
    ASSERT_EQ(out.rc, 0) << "seed " << seed;
    ASSERT_EQ(out.status, 3) << "seed " << seed;
    EXPECT_EQ(out.switches, 0) << "seed " << seed;
    std::string why;
    EXPECT_TRUE(dualtest::proves_infeasible(d, *md.w(), &why)) << "seed " << seed << ": " << why;
  }
}

}  // namespace
