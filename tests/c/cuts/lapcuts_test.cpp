// Lift-and-project cuts: the gates that keep the separator from building its LP, the
// root bound on p0033 and bell5 against no cuts, and validity on the seeded models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "cuts/lapcuts.h"
#include "mip/tree.h"
#include "mip/solutionset.h"
#include "models.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// An odd cycle of n binaries with packing rows x_i + x_(i+1) <= 1: the LP point is 1/2
// everywhere, so every column is a candidate.
TestMip packing_chain(int n) {
  TestMip t;
  t.name = "chain" + std::to_string(n);
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < n; ++j) t.add_col(1.0 + 0.1 * j, 0.0, 1.0, 'B');
  for (int j = 0; j + 1 < n; ++j) t.add_row({{j, 1.0}, {j + 1, 1.0}}, '<', 1.0);
  t.add_row({{0, 1.0}, {n - 1, 1.0}}, '<', 1.0);
  return t;
}

struct GateCase {
  const char* name;
  TestMip model;
  std::vector<double> x;
  int count;  // candidates handed over (the first count columns)
};

class LapGates : public ::testing::TestWithParam<GateCase> {};

// Each gate returns 0 without a cut.
TEST_P(LapGates, NoCut) {
  const GateCase& c = GetParam();
  CutHarness h(c.model, {{"Cuts", 0}, {"LiftProjectCuts", 2}});
  h.set_point(c.x);
  std::vector<int> list;
  for (int j = 0; j < c.count; ++j) list.push_back(j);
  int cuts = 0;
  double work = 0;
  EXPECT_EQ(lapcuts_separate(h.node(), nullptr, h.point(), c.count, list.data(), 0, 0, &cuts, &work), 0);
  EXPECT_EQ(cuts, 0);
  EXPECT_EQ(h.collect(), 0);
}

const GateCase kGates[] = {
    {"FourCandidates", packing_chain(7), {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 4},
    {"TwoColumns", packing_chain(2), {0.5, 0.5}, 2},
    {"PointOffItsBounds", packing_chain(7), {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1.5}, 7},
    {"IntegralPoint", packing_chain(7), {1, 0, 1, 0, 1, 0, 0}, 7},
};

INSTANTIATE_TEST_SUITE_P(Cases, LapGates, ::testing::ValuesIn(kGates),
                         [](const auto& info) { return std::string(info.param.name); });

// The odd chain at x = 1/2 everywhere is cut off, and the cuts hold for every
// feasible point.
TEST(LapCuts, OddChainAtHalfIsCutOff) {
  const TestMip t = packing_chain(7);
  CutHarness h(t, {{"Cuts", 0}, {"LiftProjectCuts", 2}});
  auto [first, last] = h.run_rounds(3);
  EXPECT_LT(first, last - 1e-6) << "the bound did not move";
  ASSERT_FALSE(h.cuts().empty());
  for (const auto& c : h.cuts()) {
    EXPECT_EQ(c.type, 28);
    EXPECT_EQ(c.rank, 1);  // level 2
  }
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-6);
}

// A cutoff just above the LP bound puts a branch of some candidate beyond it: with
// DualReductions on the separator fixes those bounds and leaves the cuts to the next
// pass; with it off the cutoff is not used, nothing is fixed and the chain is cut.
TEST(LapCuts, CutoffFixesOnlyWithDualReductions) {
  const TestMip t = packing_chain(7);
  for (int dual : {1, 0}) {
    CutHarness h(t, {{"Cuts", 0}, {"LiftProjectCuts", 2}, {"DualReductions", dual}});
    QRXenv* e = QRXgetenv(h.lp_model());
    ASSERT_EQ(QRXsetintparam(e, "Method", 1), 0);
    h.use_relaxation(true);
    const double z = h.solve_lp();
    ASSERT_EQ(h.fractional().size(), 7u);
    ASSERT_NE(h.state()->root->pool, nullptr);
    h.state()->root->pool->cutoff = z + 1e-3;
    const double* lb = tree_local_lower_bounds(h.state());
    const double* ub = tree_local_upper_bounds(h.state());
    int cuts = 0;
    double work = 0;
    const std::vector<int> frac = h.fractional();
    EXPECT_EQ(lapcuts_separate(h.node(), h.relaxation(), h.point(), 7, frac.data(), 0, 0, &cuts, &work), 0);
    int moved = 0;
    for (int j = 0; j < 7; ++j) moved += lb[j] > 0.5 || ub[j] < 0.5;
    EXPECT_EQ(h.collect(), cuts);
    if (dual) {
      EXPECT_GT(moved, 0);
      EXPECT_EQ(cuts, 0);
    } else {
      EXPECT_EQ(moved, 0);
      EXPECT_GT(cuts, 0);
    }
  }
}

// The root bound after one node with lift-and-project as the only cuts lies strictly
// above the bound without cuts (without presolve, whose reductions of small pieces can
// close the same gap).
double bound_after_root(const std::string& file, bool lap) {
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXreadmodel(env, file.c_str(), &model), 0);
  QRXenv* menv = QRXgetenv(model);
  EXPECT_EQ(QRXsetintparam(menv, "Cuts", 0), 0);
  EXPECT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
  if (lap) {
    EXPECT_EQ(QRXsetintparam(menv, "LiftProjectCuts", 2), 0);
  }
  EXPECT_EQ(QRXsetintparam(menv, "Threads", 1), 0);
  EXPECT_EQ(QRXsetdblparam(menv, "NodeLimit", 1), 0);
  EXPECT_EQ(QRXoptimize(model), 0);
  double bound = NAN;
  EXPECT_EQ(QRXgetdblattr(model, "ObjBound", &bound), 0);
  QRXfreemodel(model);
  QRXfreeenv(env);
  return bound;
}

class LapRootBound : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(LapRootBound, StrictlyAboveNoCuts) {
  const std::string file = std::string(QRX_TEST_DATA_DIR) + "/miplib/" + GetParam().first + ".mps.gz";
  const double plain = bound_after_root(file, false);
  const double lap = bound_after_root(file, true);
  EXPECT_GT(lap, plain + 1e-6 * (1 + std::fabs(plain)));
  EXPECT_LE(lap, GetParam().second + 1e-6 * std::fabs(GetParam().second));  // the published optimum
}

INSTANTIATE_TEST_SUITE_P(Miplib, LapRootBound,
                         ::testing::Values(std::pair{"p0033", 3089.0}, std::pair{"bell5", 8966406.49}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
