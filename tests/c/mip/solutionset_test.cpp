// The solution pool and its gate on M (min -(3y1 + 2y2 + x), x - 4y1 - y2 <= 0,
// y1 + y2 <= 1, y binary, x in [0, 10]): the cutoff of an objective with and without
// an objective step, same solutions that differ only in x, the order of equal
// objectives, the PoolSolutions limit, the pool gap, and the gate's refusals (SOS
// and the rounding test of IntegralityFocus included).
#include <cmath>
#include <vector>

#include "mip/context.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

storetest::Model model_m() {
  return storetest::Model{{-3, -2, -1},
                          {0, 0, 0},
                          {1, 1, 10},
                          "BBC",
                          {{{-4, -1, 1}, '<', 0}, {{1, 1, 0}, '<', 1}}};
}

class PoolTest : public storetest::StoreTest {
 protected:
  // The model's environment is a copy made at load: parameters the state reads at
  // set-up go on the environment first.
  // x stays continuous, as the cases assume: the type detection would make it integral.
  void start(int pool_solutions = 10) {
    ASSERT_EQ(QRXsetintparam(env_, "PoolSolutions", pool_solutions), 0);
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(model_m());
  }
  // M with one SOS of the given type over the given columns (weights 1, 2, ...).
  void start_with_sos(int type, std::vector<int> members) {
    ASSERT_EQ(QRXsetintparam(env_, "PoolSolutions", 10), 0);
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    load(model_m());
    std::vector<double> w(members.size());
    for (std::size_t k = 0; k < w.size(); ++k) w[k] = k + 1.0;
    int beg = 0;
    ASSERT_EQ(QRXaddsos(model_, 1, static_cast<int>(members.size()), &type, &beg, members.data(), w.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  }
  int insert(std::vector<double> x, double v) { return solutionset_pool_insert(s_, x.data(), nullptr, 0, 5, 0, nullptr, v); }
  int install(std::vector<double> x, int source = 5, int force = 0) {
    int result = 99;
    EXPECT_EQ(solutionset_install_incumbent(s_, nullptr, x.data(), force, source, 0, 0, 0, &result, nullptr), 0);
    return result;
  }
  std::vector<double> objectives() const {
    std::vector<double> v;
    for (int k = 0; k < s_->pool->count; ++k) v.push_back(s_->pool->entries[k].obj);
    return v;
  }
};

TEST_F(PoolTest, CutoffForObjective) {
  start();
  struct Case {
    double step, v, want;
  };
  // Step 1: c = max(1e4 (1 + |v|) 1e-10, IntFeasTol, OptimalityTol) above the grid point below.
  const Case cases[] = {{0, 17, 17 - 1.8e-9}, {1, 17, 16 + 1.8e-5}, {1, -17, -18 + 1.8e-5},
                        {0.5, 17, 16.5 + 1.8e-5}, {1, 1e100, 1e100},  {0, -4, -4 - 5e-10}};
  for (const Case& c : cases) {
    s_->obj_step = c.step;
    EXPECT_NEAR(solutionset_cutoff_for_objective(s_, c.v), c.want, 1e-12 * (1 + std::fabs(c.want))) << c.v;
  }
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Cutoff", 100), 0);
  s_->obj_step = 1;
  EXPECT_EQ(solutionset_cutoff_for_objective(s_, 120), 100);
}

TEST_F(PoolTest, SameSolutionsAndOrder) {
  start();
  // Same y, other x: the same solution. The better one stays.
  ASSERT_EQ(insert({1, 0, 3}, -6), 0);
  ASSERT_EQ(insert({1, 0, 2}, -5), 0);
  EXPECT_EQ(objectives(), (std::vector<double>{-6}));
  ASSERT_EQ(insert({1, 0, 4}, -7), 0);
  EXPECT_EQ(objectives(), (std::vector<double>{-7}));
  EXPECT_EQ(s_->pool->entries[0].x[2], 4);
  // Within the tolerance the older entry wins.
  ASSERT_EQ(insert({1, 0, 4}, -7 - 1e-10), 0);
  EXPECT_EQ(s_->pool->entries[0].obj, -7);
  // Equal objectives: the newer goes after.
  ASSERT_EQ(insert({0, 1, 1}, -3), 0);
  ASSERT_EQ(insert({0, 0, 3}, -3), 0);
  ASSERT_EQ(s_->pool->count, 3);
  EXPECT_EQ(s_->pool->entries[1].x[1], 1);
  EXPECT_EQ(s_->pool->entries[2].x[1], 0);
  EXPECT_EQ(s_->pool->insertions, 4);
}

TEST_F(PoolTest, LimitAndGap) {
  start(2);
  ASSERT_EQ(insert({0, 0, 0}, 0), 0);
  ASSERT_EQ(insert({0, 1, 1}, -3), 0);
  ASSERT_EQ(insert({1, 0, 0}, 1), 0);  // worse than a full pool: not kept
  EXPECT_EQ(objectives(), (std::vector<double>{-3, 0}));
  ASSERT_EQ(insert({1, 0, 4}, -7), 0);  // pushes the worst out
  EXPECT_EQ(objectives(), (std::vector<double>{-7, -3}));
  // A pool gap of 10 percent drops entries above -7 + 0.7 on the next best, never the last.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "PoolGap", 0.1), 0);
  s_->pool->limit = 5;
  ASSERT_EQ(insert({1, 1, 5}, -10), 0);
  EXPECT_EQ(objectives(), (std::vector<double>{-10}));
}

TEST_F(PoolTest, GateRefusals) {
  start();
  EXPECT_EQ(install({1, 0, 4}), kInstallAccepted);
  EXPECT_NEAR(tree_cutoff_value(s_), -7 - 8e-10, 1e-12);
  // The same solution again, or one that differs only in x and is not better.
  EXPECT_EQ(install({1, 0, 4}), kInstallDuplicate);
  EXPECT_EQ(install({1, 0, 3}), kInstallDuplicate);
  // Not below the cutoff: refused unless forced.
  EXPECT_EQ(install({0, 1, 1}), kInstallRefused);
  EXPECT_EQ(install({0, 1, 1}, 5, 1), kInstallAccepted);
  // Violations beyond ten times the tolerances are refused.
  EXPECT_EQ(install({1, 0, 4.1}, 5, 1), kInstallRefused);
  EXPECT_EQ(s_->pool->entries[0].obj, -7);
}

// A vector whose SOS members are nonzero beyond ten times IntFeasTol where the type
// forbids it is refused; one whose extra member lies within that limit is accepted.
// y1 and x nonzero: two members of a type 1 set, or two apart in a type 2 set.
TEST_F(PoolTest, SosGateType1) {
  start_with_sos(1, {0, 2});
  EXPECT_EQ(install({1, 0, 4}), kInstallRefused);
  EXPECT_EQ(install({1, 0, 5e-5}), kInstallAccepted);
}

TEST_F(PoolTest, SosGateType2) {
  start_with_sos(2, {0, 1, 2});
  EXPECT_EQ(install({1, 0, 4}), kInstallRefused);
  EXPECT_EQ(install({1, 0, 5e-5}), kInstallAccepted);
}

TEST_F(PoolTest, NearCopyWithLargerViolation) {
  start();
  // The incumbent violates nothing. A candidate within 0.001 of it that violates the
  // second row by 5e-6 (within the gate's limit) and does not beat its objective is a
  // near copy. One that beats the incumbent's objective (violating the first row by
  // 5e-6) is no copy: refused, its node would close on a bound no solution reaches.
  s_->pool->cutoff = 1e100;
  ASSERT_EQ(insert({1, 0, 3.9995}, -6.9995), 0);
  s_->pool->cutoff = 1e100;
  EXPECT_EQ(install({1, 5e-6, 3.9994}, 5), kInstallDuplicate);
  EXPECT_EQ(install({0.999999, 0.0, 4.000001}, 5), kInstallAccepted);
}

// The trickle flow of M's first row: y1 = 5e-6 lets x carry 2e-5 through it. Rounded,
// y1 = 0 leaves x - 4 y1 - y2 at 2e-5, past QUOR_PAR_TRICKLETOL (1e-6), while the
// point itself holds the row; y1 is the only column the rounding moved there (x is
// continuous, y2 integral). Within ten times IntFeasTol the gate takes the point;
// under IntegralityFocus it does not, but it takes a near-integral point whose rounding
// keeps the rows.
TEST_F(PoolTest, IntegralityFocusRefusesPointsThatRoundingBreaks) {
  start();
  const std::vector<double> trickle = {5e-6, 0, 2e-5}, lb = {0, 0, 0}, ub = {1, 1, 10};
  int count = -1;
  std::vector<int> list(3, -1);
  double violation = 0;
  ASSERT_EQ(solutionset_rounding_violation(s_, trickle.data(), lb.data(), ub.data(), &count, list.data(), &violation), 0);
  EXPECT_NEAR(violation, 2e-5, 1e-15);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], 0);
  // At its bound a column is not listed.
  const std::vector<double> at_bound = {0, 0, 0};
  ASSERT_EQ(solutionset_rounding_violation(s_, trickle.data(), lb.data(), at_bound.data(), &count, list.data(),
                                           &violation),
            0);
  EXPECT_EQ(count, 0);

  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "IntegralityFocus", 1), 0);
  EXPECT_EQ(install(trickle), kInstallRefused);
  EXPECT_EQ(install({1 - 1e-7, 0, 3.9999996}), kInstallAccepted);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "IntegralityFocus", 0), 0);
  EXPECT_EQ(install(trickle), kInstallRefused);  // not below the incumbent's cutoff
  s_->pool->cutoff = 1e100;
  EXPECT_EQ(install(trickle), kInstallAccepted);
}

TEST_F(PoolTest, WorkerCutoff) {
  start();
  EXPECT_EQ(install({1, 0, 4}), kInstallAccepted);
  WorkerContext* w = nullptr;
  ASSERT_EQ(context_create(s_, 1, &w, nullptr), 0);
  // Nothing found in the round: the state's cutoff.
  EXPECT_EQ(context_best_bound(w, s_), tree_cutoff_value(s_));
  w->own_cutoff = -9;
  EXPECT_EQ(context_best_bound(w, s_), -9);
  EXPECT_EQ(context_best_bound(nullptr, s_), tree_cutoff_value(s_));
  context_reset_scenario_bounds(w, s_);
  EXPECT_EQ(context_best_bound(w, s_), tree_cutoff_value(s_));
  // A search for a pool of solutions prunes by the pool only.
  w->own_cutoff = -9;
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "PoolSearchMode", 2), 0);
  EXPECT_EQ(context_best_bound(w, s_), tree_cutoff_value(s_));
  context_free(menv(), &w);
  EXPECT_EQ(w, nullptr);
}

}  // namespace
