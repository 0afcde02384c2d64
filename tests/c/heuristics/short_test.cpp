// Shortest-row fixing and the dual-information fixing sub-model on small MIP states:
// the fixing target, the gates that end them at once, solutions they find (checked
// against the rows as built), and a relaxation without reduced costs or duals that
// changes nothing.
#include <cmath>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/round.h"
#include "heuristics/short.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

TEST(ShortTarget, NineteenTwentiethsOrTenRowsEach) {
  struct Case {
    int n, m, T;
  };
  // max(trunc(0.95 n), trunc(n - 10 m)).
  for (Case c : {Case{1000, 5, 950}, Case{1000, 2, 980}, Case{10, 0, 10}, Case{7, 3, 6}, Case{40, 1, 38}})
    EXPECT_EQ(short_target(c.n, c.m), c.T) << c.n << " " << c.m;
}

class ShortRows : public HeurTest {
 protected:
  void fresh(const Model& m) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
  }
};

TEST_F(ShortRows, NoRowsEndsAtOnce) {
  fresh(Model{{1, 2}, {0, 0}, {3, 3}, "II", {}});
  set_result({0, 0}, {1, 2}, 0);
  ShortTrace t{};
  double best = 0;
  ASSERT_EQ(short_heuristic(node_, nullptr, &best, nullptr, &t), 0);
  EXPECT_EQ(t.rows_taken, -1);
  EXPECT_EQ(best, 1e100);
}

TEST_F(ShortRows, FindsFeasiblePoints) {
  // The dive models with hand relaxation points: the knapsack at its LP optimum
  // (a = b = 1, c = 1/3), the equalities at a fractional point, the cover at 1/2.
  struct Case {
    Model m;
    std::vector<double> x, d;
  };
  const auto dm = divetest::dive_models();
  const std::vector<Case> cases = {
      {dm[0].model, {1, 1, 1.0 / 3, 0}, {0, 0, 0, 0}},
      {dm[1].model, {1.5, 1, 1.5, 1, 1.5}, {0, 0, 0, 0, 0}},
      {dm[2].model, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    fresh(c.m);
    set_result(c.x, c.d, 0);
    ShortTrace t{};
    double best = 1e100;
    ASSERT_EQ(short_heuristic(node_, nullptr, &best, nullptr, &t), 0);
    EXPECT_GE(t.rows_taken, 1);
    if (best < 1e100) {
      ASSERT_GE(tree_solution_count(s_), 1);
      divetest::expect_feasible(c.m, tree_incumbent_vector(s_));
    }
  }
}

TEST_F(ShortRows, RedundantRowFixesNothing) {
  // x0 + x1 <= 5 over [0, 2] columns cannot be violated: taking it fixes nothing.
  fresh(Model{{1, 1}, {0, 0}, {2, 2}, "II", {{{1, 1}, '<', 5}}});
  set_result({1, 1}, {0, 0}, 2);
  ShortTrace t{};
  ASSERT_EQ(short_heuristic(node_, nullptr, nullptr, nullptr, &t), 0);
  EXPECT_EQ(t.rows_taken, 1);
  EXPECT_EQ(t.submip, 0);
}

class ObjFix : public HeurTest {
 protected:
  void TearDown() override {
    if (rel_) relsolve_free(menv(), &rel_);
    HeurTest::TearDown();
  }
  Relaxation* rel_ = nullptr;
};

TEST_F(ObjFix, NoReducedCostsOrDualsChangeNothing) {
  setup(storetest::small_model());
  ASSERT_EQ(relsolve_create(s_, 1, &rel_), 0);
  set_result({0.5, 0.5, 1, 0.4}, {1e-7, -1e-7, 0, 5e-7}, -20);  // duals all 0
  RoundObjTrace t{};
  double best = 0;
  ASSERT_EQ(round_fix_by_objective_submip(node_, nullptr, rel_, &best, nullptr, 1e9, &t), 0);
  EXPECT_EQ(t.changed, 0);
  EXPECT_EQ(t.solved, 0);
  EXPECT_EQ(best, 1e100);
}

TEST_F(ObjFix, ReducedCostsFixAndTheCopyIsSolved) {
  // Reduced costs on x0 (value 0.2: fixed at 0) and x3 (value 0.9: fixed at 1); the
  // copy keeps x1, x2 free: best x1 = 0 (x0 + x1 <= 1 allows 1: 6 + 5 = 11 > 10, so
  // x1 = 0), x2 = 1: -15 with 3 + 5 = 8 <= 10.
  setup(storetest::small_model());
  ASSERT_EQ(relsolve_create(s_, 1, &rel_), 0);
  set_result({0.2, 0.5, 1, 0.9}, {3, 0, 0, -2}, -20);
  RoundObjTrace t{};
  double best = 0;
  ASSERT_EQ(round_fix_by_objective_submip(node_, nullptr, rel_, &best, nullptr, 1e9, &t), 0);
  EXPECT_EQ(t.changed, 2);
  if (t.solved) {
    EXPECT_DOUBLE_EQ(best, -15.0);
    divetest::expect_feasible(storetest::small_model(), tree_incumbent_vector(s_));
  }
}

TEST_F(ObjFix, QuadraticModelsAreSkipped) {
  setup(storetest::small_model());
  int r[] = {0};
  double v[] = {1};
  ASSERT_EQ(QRXaddqpterms(model_, 1, r, r, v), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(relsolve_create(s_, 1, &rel_), 0);
  set_result({0.2, 0.5, 1, 0.9}, {3, 0, 0, -2}, -20);
  RoundObjTrace t{};
  ASSERT_EQ(round_fix_by_objective_submip(node_, nullptr, rel_, nullptr, nullptr, 1e9, &t), 0);
  EXPECT_EQ(t.changed, -1);
}

}  // namespace
