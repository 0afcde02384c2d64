// Solutions between levels and their submission: column maps, clipping of missing
// and out-of-bound values, lazy rows, and the tag of pooled solutions.
#include <cstring>

#include "mip/cutset.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "runtime/malloc.h"

namespace {

class Submit : public MipTest {
 protected:
  void SetUp() override {
    MipTest::SetUp();
    k1();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  }
  void TearDown() override {
    // The state owns its column map.
    tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  template <class T>
  T* copy(const T* v, int n) {
    auto* p = static_cast<T*>(malloc_alloc(menv(), sizeof(T) * static_cast<std::size_t>(n)));
    std::memcpy(p, v, sizeof(T) * static_cast<std::size_t>(n));
    return p;
  }
  MipState* s_ = nullptr;
};

TEST_F(Submit, ColumnsMapUpAndEliminatedOnesAreMissing) {
  const int up[] = {0, -1, 3, 2};
  s_->col_up = copy(up, 4);
  const int expect[] = {0, -1, 3, 2};
  for (int j = 0; j < 4; ++j) {
    int out = 0;
    ASSERT_EQ(tree_map_column_up(s_, j, &out), 0);
    EXPECT_EQ(out, expect[j]) << j;
  }
  int out = 0;
  ASSERT_EQ(tree_map_column_up(nullptr, 2, &out), 0);
  EXPECT_EQ(out, 2);
}

TEST_F(Submit, ClippingTable) {
  struct Case {
    double lb, ub, x, clipped;
    int changes;
  };
  // k1's columns are binary (tolerance 1e-5, rounding).
  const Case cases[] = {
      {0, 1, 1e101, 0, 1},     // missing, 0 inside the bounds
      {-5, -2, 1e101, -2, 1},  // missing, both bounds negative: the upper bound
      {3, 7, 1e101, 3, 1},     // missing, both positive: the lower bound
      {0, 1, 0.6, 1, 1},       // rounded
      {0, 1, 1 + 5e-6, 1 + 5e-6, 0},  // within the tolerance: left alone
      {0, 1, -0.5, 0, 1},      // below the bound
  };
  for (const Case& c : cases) {
    double x[4] = {0, 0, 0, 0}, lb[4] = {0, 0, 0, 0}, ub[4] = {1, 1, 1, 1};
    x[0] = c.x;
    lb[0] = c.lb;
    ub[0] = c.ub;
    int changes = -1;
    tree_clip_solution(s_, x, lb, ub, &changes);
    EXPECT_EQ(x[0], c.clipped) << c.x;
    EXPECT_EQ(changes, c.changes) << c.x;
  }
}

TEST_F(Submit, LazyRowBlocksInstallation) {
  const double x[] = {1, 1, 0, 0};  // feasible for the knapsack row
  // Lazy row x1 + x2 <= 1.
  CutPool* p = s_->cuts;
  ASSERT_NE(p, nullptr);
  const int ind[] = {0, 1};
  const double val[] = {1, 1};
  ASSERT_EQ(cutset_add_global_cut(s_, 2, ind, val, '<', kCutTypeLazyRow, 1, 1, 1.0, nullptr, nullptr), 0);
  ASSERT_EQ(p->lazy.count, 1);
  EXPECT_NEAR(tree_max_lazy_violation(s_, x), 1, 1e-12);
  const int before = tree_solution_count(s_);
  ASSERT_EQ(tree_submit_solution(model(), s_, x, 0, 1, 0, nullptr), 0);
  EXPECT_EQ(tree_solution_count(s_), before);
  cutset_free_list_cuts(menv(), &p->lazy);
  ASSERT_EQ(tree_submit_solution(model(), s_, x, 0, 1, 0, nullptr), 0);
  EXPECT_EQ(tree_solution_count(s_), before + 1);
  EXPECT_EQ(s_->pool->entries[0].tag, 0);
}

TEST_F(Submit, PoolOnlySubmissionsAreTaggedAndMissingValuesFilled) {
  const double x[] = {1e101, 0, 1, 1};  // x1 missing: binary, takes 0
  ASSERT_EQ(tree_submit_solution(model(), s_, x, 1, 1, 0, nullptr), 0);
  ASSERT_GE(s_->pool->count, 1);
  EXPECT_EQ(s_->pool->entries[0].tag, 33);
  ASSERT_NE(s_->pool->entries[0].x, nullptr);
  EXPECT_EQ(s_->pool->entries[0].x[0], 0);
}

TEST_F(Submit, CompletionStopsAtItsWorkShare) {
  int clean = -1, solved = -1;
  double out[4];
  const double x[] = {1, 1, 0, 0};
  s_->meters[kMipMeterCompletion].work = 2e8;  // above 1e8 + 5% of the search's work
  ASSERT_EQ(solutionset_fixed_lp_completion(s_, x, out, 0, 0, &clean, &solved, nullptr), 0);
  EXPECT_EQ(clean, 0);
  EXPECT_EQ(solved, 0);
}

}  // namespace
