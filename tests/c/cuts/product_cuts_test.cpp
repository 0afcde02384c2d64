// RLT, BQP and PSD cuts: the kernels on hand-worked cases (switched triangle, integer
// secant, square map and product directions, moment matrices), every cut captured in
// whole solves checked against the enumerated feasible points of MILPs with switched
// bounds and against sampled points of a bilinear box, and the optima those solves reach
// with the families off and at their most aggressive.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cut_harness.h"
#include "cuts/bqpcuts.h"
#include "cuts/psdcuts.h"
#include "cuts/rltcuts.h"
#include "mip/bilinear.h"
#include "mip/cutcapture.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::Oracle;
using cutharness::TestMip;

// ---- Kernels ----

TEST(BqpSwitching, ThreeHalfBinariesWithZeroProductsViolateTheTriangleByHalf) {
  // x_a + x_b + x_c - y_ab - y_ac - y_bc <= 1 at 0.5 each with every product 0.
  const double t[] = {0.5, 0.5, 0.5}, zero[] = {0, 0, 0};
  int mask = -1;
  double viol = 0;
  bqpcuts_max_violated_switching(3, t, zero, zero, &mask, &viol, nullptr);
  EXPECT_EQ(mask, 0);
  EXPECT_NEAR(viol, 0.5, 1e-12);
  // Exact products (y = t t) admit no violated switching.
  const double quarter[] = {0.25, 0.25, 0.25};
  bqpcuts_max_violated_switching(3, t, quarter, quarter, &mask, &viol, nullptr);
  EXPECT_LE(viol, 0.0);
  // Mixed bounds: the four masks with the third member unswitched find the best of all
  // eight (a mask and its complement give the same inequality).
  const double t2[] = {0.9, 0.2, 0.6}, lo[] = {0.5, 0.0, 0.0}, up[] = {0.5, 0.1, 0.0};
  bqpcuts_max_violated_switching(3, t2, lo, up, &mask, &viol, nullptr);
  double best = -1e100;
  for (int F = 0; F < 8; ++F) {
    double v = 0;
    for (int k = 0; k < 3; ++k) v += (F >> k) & 1 ? 1 - t2[k] : t2[k];
    int r = 0;
    for (int k = 0; k < 3; ++k)
      for (int l = k + 1; l < 3; ++l, ++r)
        v += bqpcuts_switched_pair_term(t2[k], t2[l], lo[r], up[r], (F >> k) & 1, (F >> l) & 1);
    best = std::max(best, v - 1);
  }
  EXPECT_NEAR(viol, best, 1e-12);
}

TEST(RltKernels, IntegerSquareSecantThroughConsecutiveIntegers) {
  struct Case {
    double v, l, u, slope, icpt;
  };
  const Case cases[] = {
      {3, 0, 10, 7, -12},    // below the middle: 3 and 4, x^2 >= 7x - 12
      {7, 0, 10, 13, -42},   // above: 6 and 7
      {2.5, 0, 10, 5, -6},   // fractional: 2 and 3
      {0, 0, 10, 1, 0},      // at the lower bound: 0 and 1
      {10, 0, 10, 19, -90},  // at the upper bound: 9 and 10
  };
  for (const Case& c : cases) {
    double s = 0, i = 0;
    rltcuts_integer_square_secant(c.v, c.l, c.u, &s, &i);
    EXPECT_DOUBLE_EQ(s, c.slope) << c.v;
    EXPECT_DOUBLE_EQ(i, c.icpt) << c.v;
    // A valid under-estimator at every integer of the box, tight at the two it passes.
    for (int x = static_cast<int>(c.l); x <= static_cast<int>(c.u); ++x) EXPECT_GE(x * x, s * x + i - 1e-9);
  }
}

TEST(RltKernels, ProductDirectionFollowsTheKeptSense) {
  // c'x + m x y (sense) r: a '>' row with m > 0 bounds the product from below. Read from
  // the sign of m alone, x y >= 1 would become x y <= 1 and cut off x = y = 2.
  struct Case {
    char sense;
    double m;
    char dir;
  };
  const Case cases[] = {{'<', 2, '<'}, {'>', 2, '>'}, {'<', -2, '>'}, {'>', -2, '<'}, {'=', 3, '='}, {'=', -3, '='}};
  for (const Case& c : cases) EXPECT_EQ(rltcuts_product_direction(c.sense, c.m), c.dir) << c.sense << c.m;
}

// Two columns and one square row g z + q x0^2 (sense) 0 in a hand-made model record.
struct SquareRow {
  double g, q;
  char sense;
  int col;  // the square column found, -1 none
  double f;
};

TEST(PsdSquareMap, OnlyRowsThatBoundTheSquareFromAbove) {
  const SquareRow cases[] = {
      {-1, 1, '>', -1, 0},   // -z + x^2 >= 0: z below x^2; x = 1, z = 0 is feasible
      {-1, 1, '<', 1, 1},    // z >= x^2
      {-1, 1, '=', 1, 1},    // z = x^2
      {1, -1, '>', 1, 1},    // z - x^2 >= 0
      {1, -1, '<', -1, 0},   // z <= x^2
      {2, 1, '<', 1, -0.5},  // 2z + x^2 <= 0: -z/2 >= x^2... x_z stands for -x^2 / 2
  };
  for (const SquareRow& c : cases) {
    ModelData d{};
    int start[] = {0, 1}, ind[] = {1}, v1[] = {0}, v2[] = {0};
    double val[] = {c.g}, coef[] = {c.q}, rhs[] = {0};
    char sense[] = {c.sense};
    d.NumVars = 2;
    d.NumBilinear = 1;
    d.BLStart = start;
    d.BLInd = ind;
    d.BLVal = val;
    d.BLVar1 = v1;
    d.BLVar2 = v2;
    d.BLCoef = coef;
    d.BLSense = sense;
    d.BLRhs = rhs;
    int col[2];
    double fac[2] = {0, 0};
    psdcuts_build_square_map(&d, col, fac);
    EXPECT_EQ(col[0], c.col) << c.g << " " << c.q << " " << c.sense;
    EXPECT_EQ(col[1], -1);
    if (c.col >= 0) {
      EXPECT_DOUBLE_EQ(fac[0], c.f);
    }
  }
}

class PsdKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }
  SolverEnv* senv() const { return reinterpret_cast<SolverEnv*>(env_); }
  QRXenv* env_ = nullptr;
};

TEST_F(PsdKernel, TwoHalfBinariesWithZeroProductAreSemidefinite) {
  // M = [[1, .5, .5], [.5, .5, 0], [.5, 0, .5]] has smallest eigenvalue 0: no cut.
  ModelData d{};
  d.NumVars = 2;
  const double lb[] = {0, 0}, ub[] = {1, 1}, x[] = {0.5, 0.5};
  const int cols[] = {0, 1};
  const PsdRelation rel[] = {{kPsdZero, -1}};
  PsdInput in{&d, nullptr, nullptr, lb, ub, x, nullptr, nullptr};
  PsdCut cut(senv());
  psdcuts_find_cut(in, 2, cols, rel, &cut, nullptr);
  EXPECT_FALSE(cut.made);
}

TEST_F(PsdKernel, SquareColumnsBelowTheSquaresGiveAValidCut) {
  // Binaries x0, x1 in a clique (product 0), z2 >= x0^2, z3 >= x1^2 (f = 1). At x = .5,
  // z = .1: [[1, .5], [.5, .1]] is indefinite, so a cut must cut the point off and keep
  // every feasible point: x in {00, 10, 01}, z_k in [x_k^2, 1].
  ModelData d{};
  d.NumVars = 4;
  const double lb[] = {0, 0, 0, 0}, ub[] = {1, 1, 1, 1}, x[] = {0.5, 0.5, 0.1, 0.1};
  const int sqcol[] = {2, 3, -1, -1}, cols[] = {0, 1};
  const double sqfac[] = {1, 1, 0, 0};
  const PsdRelation rel[] = {{kPsdZero, -1}};
  PsdInput in{&d, nullptr, nullptr, lb, ub, x, sqcol, sqfac};
  PsdCut cut(senv());
  psdcuts_find_cut(in, 2, cols, rel, &cut, nullptr);
  ASSERT_TRUE(cut.made);
  auto act = [&](const double* p) {
    double a = 0;
    for (std::size_t k = 0; k < cut.ind.size(); ++k) a += cut.val[k] * p[cut.ind[k]];
    return a;
  };
  EXPECT_GT(act(x) - cut.rhs, 1e-3);
  const double pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (const auto& p : pts)
    for (double s2 : {0.0, 0.5, 1.0})
      for (double s3 : {0.0, 0.5, 1.0}) {
        const double z2 = p[0] + s2 * (1 - p[0]), z3 = p[1] + s3 * (1 - p[1]);
        const double q[] = {p[0], p[1], z2, z3};
        EXPECT_LE(act(q), cut.rhs + 1e-9) << p[0] << p[1] << " " << z2 << " " << z3;
      }
}

// ---- Cuts captured in whole solves ----

struct Captured {
  int n = 0;
  std::vector<Cut> cuts;
  static void hook(void* arg, const CutCaptureEvent* e) {
    auto* c = static_cast<Captured*>(arg);
    if (e->road != CutRoad::SideEffect) return;
    if (e->type != kRltCutType && e->type != kBqpCutType && e->type != kPsdCutType) return;
    Cut cut{std::vector<int>(e->ind, e->ind + e->len), std::vector<double>(e->val, e->val + e->len), e->sense, e->rhs,
            e->type, e->rank};
    for (int j : cut.ind)
      if (j < 0 || j >= c->n) return;
    c->cuts.push_back(cut);
  }
};

void set_params(QRXmodel* m, const std::vector<std::pair<const char*, int>>& params) {
  for (auto [name, v] : params) ASSERT_EQ(QRXsetintparam(QRXgetenv(m), name, v), 0) << name;
}

// Columns y_i whose bound on x_i changes slope with a binary z_i (y <= a x at z = 0,
// y <= b x at z = 1, big-M 100 on both rows), a budget on the x and at most two z: the
// product-term set holds x_i z_i for each.
TestMip switched_slopes(unsigned seed) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = "slopes" + std::to_string(seed);
  const int k = 3;
  std::vector<int> x, y, z;
  for (int i = 0; i < k; ++i) x.push_back(t.add_col(1 + static_cast<double>(g() % 4), 0, 10, 'C'));
  for (int i = 0; i < k; ++i) y.push_back(t.add_col(-1, 0, 100, 'C'));
  for (int i = 0; i < k; ++i) z.push_back(t.add_col(2 + static_cast<double>(g() % 9), 0, 1, 'B'));
  std::vector<std::pair<int, double>> budget, count;
  for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) {
    const double a = 1 + static_cast<double>(g() % 3), b = a + 1 + static_cast<double>(g() % 3);
    t.add_row({{x[i], -a}, {y[i], 1.0}, {z[i], -100.0}}, '<', 0);
    t.add_row({{x[i], -b}, {y[i], 1.0}, {z[i], 100.0}}, '<', 100);
    budget.push_back({x[i], 1.0});
    count.push_back({z[i], 1.0});
  }
  t.add_row(budget, '<', 12 + static_cast<double>(g() % 6));
  t.add_row(count, '<', 2);
  return t;
}

std::vector<TestMip> switched_models() {
  std::vector<TestMip> v;
  for (unsigned s = 1; s <= 4; ++s) v.push_back(switched_slopes(800 + s));
  for (unsigned s = 1; s <= 5; ++s) v.push_back(cutmodels::fixed_charge(400 + s, false));
  for (unsigned s = 1; s <= 3; ++s) v.push_back(cutmodels::lot_sizing(700 + s, 4));
  for (unsigned s = 1; s <= 2; ++s) v.push_back(cutmodels::general_integer(500 + s, false));
  for (unsigned s = 1; s <= 2; ++s) v.push_back(cutmodels::set_packing(200 + s, false));
  return v;
}

class SwitchedBounds : public ::testing::TestWithParam<TestMip> {};

// Every cut of the three families made at the root keeps every feasible point (they use
// no cutoff, so no incumbent limits what they owe).
TEST_P(SwitchedBounds, RltCutsKeepEveryFeasiblePoint) {
  const TestMip& t = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = cutharness::load(env, t, true);
  set_params(m, {{"Presolve", 0}, {"Threads", 1}, {"Cuts", 0}, {"RLTCuts", 2}, {"BQPCuts", 2}, {"PSDCuts", 2}});
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "Heuristics", 0), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "NodeLimit", 1), 0);
  Captured cap;
  cap.n = t.n();
  cutcapture_install(&Captured::hook, &cap);
  const int rc = QRXoptimize(m);
  cutcapture_install(nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  {
    Oracle oracle(env, t);
    for (const Cut& c : cap.cuts)
      EXPECT_LE(oracle.max_relative_violation(c), 1e-6) << "type " << c.type << ", " << c.ind.size() << " terms";
  }
  QRXfreemodel(m);
  QRXfreeenv(env);
}

// Without limits the optimum is the enumerated one with the families off and at 2, with
// and without adaptive big-M rows.
TEST_P(SwitchedBounds, OptimaStayWithTheFamiliesOffAndOn) {
  const TestMip& t = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  double opt = 0;
  {
    Oracle oracle(env, t);
    opt = oracle.optimum();
  }
  const std::vector<std::vector<std::pair<const char*, int>>> settings = {
      {{"RLTCuts", 0}, {"BQPCuts", 0}, {"PSDCuts", 0}, {"QUOR_PAR_ADAPTCONS", 0}},
      {{"RLTCuts", 2}, {"BQPCuts", 2}, {"PSDCuts", 2}, {"QUOR_PAR_ADAPTCONS", 3}},
      {{"Cuts", 0}, {"RLTCuts", 2}, {"QUOR_PAR_ADAPTCONS", 3}, {"Presolve", 0}},
  };
  for (std::size_t k = 0; k < settings.size(); ++k) {
    QRXmodel* m = cutharness::load(env, t, true);
    set_params(m, {{"Threads", 1}});
    set_params(m, settings[k]);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "MIPGap", 0), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    if (!std::isfinite(opt)) {
      EXPECT_EQ(status, QRX_INFEASIBLE) << "setting " << k;
    } else {
      ASSERT_EQ(status, QRX_OPTIMAL) << "setting " << k;
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
      EXPECT_NEAR(t.sense * obj, opt, 1e-6 * (1 + std::fabs(opt))) << "setting " << k;
    }
    QRXfreemodel(m);
  }
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Seeded, SwitchedBounds, ::testing::ValuesIn(switched_models()),
                         [](const auto& info) { return info.param.name; });

// The validity checks above are not vacuous: the switched-bound models give RLT cuts.
TEST(SwitchedBoundsModels, RltCutsAreMade) {
  std::size_t made = 0;
  for (const TestMip& t : switched_models()) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    QRXmodel* m = cutharness::load(env, t, true);
    set_params(m, {{"Presolve", 0}, {"Threads", 1}, {"Cuts", 0}, {"RLTCuts", 2}});
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "Heuristics", 0), 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "NodeLimit", 1), 0);
    Captured cap;
    cap.n = t.n();
    cutcapture_install(&Captured::hook, &cap);
    ASSERT_EQ(QRXoptimize(m), 0);
    cutcapture_install(nullptr, nullptr);
    made += cap.cuts.size();
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  EXPECT_GT(made, 0u);
}

// ---- A bilinear box ----

// x0, x1, x2 in [0, 1] and w_kl = x_k x_l as bilinear rows w_kl - x_k x_l = 0:
// max x0 + 1.5 x1 + 0.6 x2 - sum w is multilinear, so its maximum lies at a vertex:
// 1.5 (x1 alone, or x0 and x1); the envelope alone allows 1.55 at x = .5, w = 0, which
// the triangle inequality cuts off. (The weights keep the triangle off the objective's
// direction, whose parallels the cut selection leaves out.)
struct BilinearBox {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  BilinearBox(const char* types, const std::vector<std::pair<const char*, int>>& params) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    double obj[] = {1, 1.5, 0.6, -1, -1, -1}, lb[] = {0, 0, 0, 0, 0, 0}, ub[] = {1, 1, 1, 1, 1, 1};
    std::string vt = types;
    EXPECT_EQ(QRXnewmodel(env, &m, "box", 6, obj, lb, ub, vt.data(), nullptr), 0);
    EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    auto* sm = reinterpret_cast<SolverModel*>(m);
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 3; ++k) {
      int ind[] = {3 + k};
      double val[] = {1.0};
      EXPECT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 1, ind, val, pairs[k][0], pairs[k][1], '=', -1.0, 0.0, nullptr, 0),
                0);
    }
    EXPECT_EQ(QRXupdatemodel(m), 0);
    EXPECT_EQ(bilinear_add_linearizations(sm, nullptr), 0);
    for (auto [name, v] : params) EXPECT_EQ(QRXsetintparam(QRXgetenv(m), name, v), 0) << name;
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "Threads", 1), 0);
  }
  ~BilinearBox() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
};

TEST(BilinearBoxCuts, CapturedCutsHoldOnTheBoxAndTheOptimumStays) {
  for (const char* types : {"CCCCCC", "BBBCCC"}) {
    for (const auto& params : std::vector<std::vector<std::pair<const char*, int>>>{
             {{"RLTCuts", 0}, {"BQPCuts", 0}, {"PSDCuts", 0}},
             {{"RLTCuts", 2}, {"BQPCuts", 2}, {"PSDCuts", 2}},
             {{"RLTCuts", 0}, {"BQPCuts", 0}, {"PSDCuts", 2}}}) {
      BilinearBox b(types, params);
      Captured cap;
      int n = 0;
      ASSERT_EQ(QRXgetintattr(b.m, "NumVars", &n), 0);
      cap.n = n;
      cutcapture_install(&Captured::hook, &cap);
      const int rc = QRXoptimize(b.m);
      cutcapture_install(nullptr, nullptr);
      ASSERT_EQ(rc, 0) << QRXgeterrormsg(QRXgetenv(b.m));
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(b.m, "ObjVal", &obj), 0);
      EXPECT_NEAR(obj, 1.5, 1e-5) << types << " " << params[0].second << params[2].second;
      // The feasible set: x in the box (binary where typed so), w the products; sampled
      // on a grid with every vertex.
      std::vector<double> grid = types[0] == 'B' ? std::vector<double>{0, 1} : std::vector<double>{0, 0.25, 0.5, 0.8, 1};
      for (const Cut& c : cap.cuts)
        for (double a : grid)
          for (double bb : grid)
            for (double cc : grid) {
              std::vector<double> p(static_cast<std::size_t>(n), 0.0);
              p[0] = a, p[1] = bb, p[2] = cc, p[3] = a * bb, p[4] = a * cc, p[5] = bb * cc;
              const double act = cutharness::activity(c.ind, c.val, p.data());
              if (c.sense != '>') {
                EXPECT_LE(act, c.rhs + 1e-7) << "type " << c.type;
              }
              if (c.sense != '<') {
                EXPECT_GE(act, c.rhs - 1e-7) << "type " << c.type;
              }
            }
    }
  }
}

// The triangle inequality itself is found at the root on the continuous box.
TEST(BilinearBoxCuts, BqpCutsAppearInTheSummary) {
  BilinearBox b("CCCCCC", {{"Cuts", 0}, {"BQPCuts", 2}});
  Captured cap;
  cap.n = 6;
  cutcapture_install(&Captured::hook, &cap);
  ASSERT_EQ(QRXoptimize(b.m), 0);
  cutcapture_install(nullptr, nullptr);
  int bqp = 0;
  for (const Cut& c : cap.cuts) bqp += c.type == kBqpCutType;
  EXPECT_GT(bqp, 0);
}

}  // namespace
