// The infeasibility-improvement heuristic: from a point that violates an equation by 15,
// repeated calls lower the violation and submit the point once it is feasible (the call
// reports the submitted objective); the fixing fraction stays in its range; refused
// allocations leave nothing behind.
#include <cmath>
#include <cstdint>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/infimprove.h"
#include "heuristics/norel.h"
#include "mip/context.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

constexpr int kCols = 30;

// Thirty binaries whose sum must be 15; column j costs j + 1.
Model half_of_thirty() {
  Model m;
  std::vector<double> row(kCols, 1.0);
  for (int j = 0; j < kCols; ++j) {
    m.obj.push_back(j + 1.0);
    m.lb.push_back(0);
    m.ub.push_back(1);
    m.types.push_back('B');
  }
  m.rows.push_back({row, '=', 15});
  return m;
}

class InfImprove : public HeurTest {
 protected:
  void SetUp() override {
    HeurTest::SetUp();
    setup(half_of_thirty());
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    // The all-zero point: violation 15.
    w_->infimp_point = static_cast<double*>(malloc_calloc(menv(), kCols + 1, sizeof(double)));
    ASSERT_NE(w_->infimp_point, nullptr);
    w_->infimp_value = 15;
  }
  void TearDown() override {
    context_free(menv(), &w_);
    HeurTest::TearDown();
  }
  WorkerContext* w_ = nullptr;
  std::uint64_t rng_ = 5;
};

TEST_F(InfImprove, LowersTheViolationAndSubmitsOnceFeasible) {
  double last = w_->infimp_value, best = 0;
  int calls = 0;
  for (; calls < 60; ++calls) {
    ASSERT_EQ(infimprove_heuristic(node_, w_, &rng_, &best, nullptr, 1e100), 0);
    EXPECT_GE(w_->infimp_fraction, kInfImproveMinFraction);
    EXPECT_LE(w_->infimp_fraction, kInfImproveFirstFraction);
    if (best < 1e100) break;
    ASSERT_NE(w_->infimp_point, nullptr);
    // The kept point's violation is the reference, and it never grows.
    double v = 0;
    ASSERT_EQ(norel_violation(s_, w_->infimp_point, &v), 0);
    EXPECT_NEAR(v, w_->infimp_value, 1e-6);
    EXPECT_LE(w_->infimp_value, last);
    last = w_->infimp_value;
  }
  ASSERT_LT(best, 1e100) << "no feasible point after " << calls << " calls";
  // The point is dropped after its submission; the incumbent is feasible and no worse
  // than the objective the call reported.
  EXPECT_EQ(w_->infimp_point, nullptr);
  const double* inc = tree_incumbent_vector(s_);
  ASSERT_NE(inc, nullptr);
  double sum = 0, obj = 0;
  for (int j = 0; j < kCols; ++j) {
    EXPECT_NEAR(inc[j], std::round(inc[j]), 1e-9);
    sum += inc[j];
    obj += (j + 1.0) * inc[j];
  }
  EXPECT_NEAR(sum, 15, 1e-9);
  // The gate may have improved on what was submitted.
  EXPECT_LE(obj, best + 1e-6);
  EXPECT_GE(best, 120 - 1e-6);
}

// A bilinear model: min x0 + x1 + x2 + x0^2 with x0 x1 >= 4, x0, x1 in [0, 4]
// continuous, x2 integer in [0, 3]; from the origin (violation 4) the elastic copies
// holding the product row lead to a feasible point, submitted under the heuristic's
// source with its whole objective (the square included).
class InfImproveBilinear : public HeurTest {
 protected:
  void SetUp() override {
    HeurTest::SetUp();
    load(Model{{1, 1, 1}, {0, 0, 0}, {4, 4, 3}, "CCI", {}});
    auto* sm = model();
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 0, nullptr, nullptr, 0, 1, '>', 1.0, 4.0, nullptr, 0), 0);
    int q[] = {0};
    double v[] = {1};
    ASSERT_EQ(QRXaddqpterms(model_, 1, q, q, v), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s_, nullptr), 0);
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    w_->infimp_point = static_cast<double*>(malloc_calloc(menv(), 4, sizeof(double)));
    ASSERT_NE(w_->infimp_point, nullptr);
    w_->infimp_value = 4;
  }
  void TearDown() override {
    context_free(menv(), &w_);
    HeurTest::TearDown();
  }
  WorkerContext* w_ = nullptr;
  std::uint64_t rng_ = 11;
};

TEST_F(InfImproveBilinear, ReachesAFeasiblePoint) {
  ASSERT_EQ(model()->Data->NumBilinear, 1);
  double best = 1e100;
  for (int calls = 0; calls < 30 && best >= 1e100; ++calls)
    ASSERT_EQ(infimprove_heuristic(node_, w_, &rng_, &best, nullptr, 1e100), 0);
  ASSERT_LT(best, 1e100);
  const SolutionPool* pool = s_->pool;
  ASSERT_NE(pool, nullptr);
  bool found = false;
  for (int k = 0; k < pool->count; ++k) {
    const PoolEntry& e = pool->entries[k];
    if (e.source != kInfImproveSource || !e.x) continue;
    found = true;
    EXPECT_GE(e.x[0] * e.x[1], 4 - 1e-6);
    EXPECT_NEAR(e.x[2], std::round(e.x[2]), 1e-9);
    EXPECT_NEAR(best, e.x[0] + e.x[1] + e.x[2] + e.x[0] * e.x[0], 1e-6);
  }
  EXPECT_TRUE(found);
}

TEST_F(InfImprove, FractionStaysInItsRange) {
  w_->infimp_fraction = 2e-6;
  for (int k = 0; k < 5; ++k) {
    double best = 0;
    ASSERT_EQ(infimprove_heuristic(node_, w_, &rng_, &best, nullptr, 1e100), 0);
    EXPECT_GE(w_->infimp_fraction, kInfImproveMinFraction);
    EXPECT_LE(w_->infimp_fraction, kInfImproveFirstFraction);
    if (!w_->infimp_point) break;
  }
}

TEST_F(InfImprove, RefusedAllocationsLeaveNothing) {
  sampled_refusals(
      [&] {
        double best = 0;
        std::uint64_t rng = 5;
        return infimprove_heuristic(node_, w_, &rng, &best, nullptr, 1e100);
      },
      7);
}

}  // namespace
