// The lurking-bound heuristic: its fixing target, the bound a run proves by sub-MIP
// status (an optimum below the last threshold proves that optimum, not the threshold),
// and runs on a MIP state whose domain holds lurking bounds: thresholds below the best
// bound do nothing, contradicting bounds prove the threshold, a solved box raises the
// best bound to its optimum, and a node's run raises nothing.
#include <cmath>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/lurkheur.h"
#include "mip/boundset.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

TEST(LurkTarget, FixTarget) {
  struct Case {
    int n, F, K;
  };
  // H = n / 2; max(F + 5, n - 10) against floor(F + 0.9 (n - F)).
  for (Case c : {Case{100, 0, 90}, Case{100, 50, 90}, Case{20, 0, 10}, Case{8, 0, 5}, Case{8, 6, 7}})
    EXPECT_EQ(lurkheur_fix_target(c.n, c.F), c.K) << c.n << " " << c.F;
}

TEST(LurkTarget, ProvenBound) {
  struct Case {
    int S;
    double N, obj, bound, want;
  };
  const Case cases[] = {
      {3, 7, 1e100, -1e100, 7},   // the bounds contradict: nothing at or below 7
      {2, 7, 4, 4, 4},            // optimum 4 below the threshold: 4 is the optimum
      {2, 7, 9, 9, 7},            // optimum above the threshold: the threshold
      {8, 7, 1e100, 5, 5},        // node limit: the smaller of threshold and bound
      {9, 7, 1e100, 8, 7},
      {16, 7, 1e100, 6, 6},
      {6, 7, 1e100, 6, -1e100},   // cut off: nothing proven
      {0, 7, 1e100, 6, -1e100},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(lurkheur_proven_bound(c.S, c.N, c.obj, c.bound), c.want) << c.S;
}

class Lurk : public HeurTest {
 protected:
  // Column j's lurking bound: value with sense, for objectives up to threshold.
  void lurk(int j, double threshold, double value, char sense) {
    s_->domain->cut_threshold[j] = threshold;
    s_->domain->cut_value[j] = value;
    s_->domain->cut_sense[j] = sense;
  }
};

// small_model: min -10x0 - 13x1 - 7x2 - 8x3, 4x0 + 6x1 + 3x2 + 5x3 <= 10, x0 + x1 <= 1.
// Pairs within the row: x0 x2 (-17), x0 x3 (-18), x1 x2 (-20), x2 x3 (-15); no triple
// fits: optimum -20 at x1 = x2 = 1, with x0 = x3 = 0.
TEST_F(Lurk, OptimumBelowThresholdRaisesToTheOptimum) {
  setup(storetest::small_model());
  ASSERT_NE(s_->domain, nullptr);
  ASSERT_NE(s_->domain->cut_threshold, nullptr);
  // Lurking bounds x0 = 0 and x3 = 0 at threshold 100 keep the optimum: the sub-MIP
  // finds -20, far below the threshold, and -20 is the bound proven.
  lurk(0, 100, 0, '<');
  lurk(3, 100, 0, '<');
  LurkTrace t{};
  double best = 0;
  ASSERT_EQ(lurkheur_heuristic(node_, &best, nullptr, &t), 0);
  EXPECT_EQ(t.candidates, 2);
  EXPECT_EQ(t.tightened, 2);
  EXPECT_EQ(t.status, 2);
  EXPECT_DOUBLE_EQ(best, -20.0);
  EXPECT_DOUBLE_EQ(t.proven, -20.0);
  EXPECT_DOUBLE_EQ(tree_best_bound(s_, 0), -20.0);
}

TEST_F(Lurk, ContradictingBoundsProveTheThreshold) {
  // x0 + x2 <= 1, x2 + x3 >= 1, x0 + x3 <= 1: x0 = 1 forces x2 = 0, x3 = 1 and breaks
  // the last row, so the first candidate empties the box: nothing at or below 3.
  const Model m{{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                {{{1, 0, 1, 0}, '<', 1}, {{0, 0, 1, 1}, '>', 1}, {{1, 0, 0, 1}, '<', 1}}};
  setup(m);
  lurk(0, 3, 1, '>');
  lurk(1, 2, 0, '<');
  LurkTrace t{};
  ASSERT_EQ(lurkheur_heuristic(node_, nullptr, nullptr, &t), 0);
  EXPECT_EQ(t.status, 3);
  EXPECT_DOUBLE_EQ(t.proven, 3.0);
  EXPECT_EQ(tree_solution_count(s_), 0);
  EXPECT_DOUBLE_EQ(tree_best_bound(s_, 1), 3.0);
}

TEST_F(Lurk, NothingBelowTheBestBoundOrWhenOff) {
  setup(storetest::small_model());
  lurk(0, -1e3, 0, '<');
  tree_raise_best_bound(s_, -30);
  LurkTrace t{};
  ASSERT_EQ(lurkheur_heuristic(node_, nullptr, nullptr, &t), 0);
  EXPECT_EQ(t.candidates, 0);
  lurk(0, 100, 0, '<');
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_LURKBDHEUR", 0), 0);
  ASSERT_EQ(lurkheur_heuristic(node_, nullptr, nullptr, &t), 0);
  EXPECT_EQ(t.candidates, -1);
}

}  // namespace
