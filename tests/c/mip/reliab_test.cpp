// Throttles and learning of reliability strong branching: the working reliability
// count, the look-ahead range, the side limit, the gain weight and the learning of
// strong-branched candidates, on hand-made tables and on a state's own table.
#include "mip/reliab.h"

#include <cmath>
#include <vector>

#include "mip/pcostset.h"
#include "mip_fixture.h"

namespace {

// A table of n columns without rows, its arrays held by the test.
struct HandTable {
  std::vector<int> count[2];
  std::vector<double> sum[2];
  PseudocostTable t{};
  explicit HandTable(int n) {
    for (int d = 0; d < 2; ++d) {
      count[d].assign(static_cast<std::size_t>(n), 0);
      sum[d].assign(static_cast<std::size_t>(n), 0.0);
      t.count[d] = count[d].data();
      t.sum[d] = sum[d].data();
    }
    t.n = t.slots = n;
    t.threshold = 1;
  }
};

TEST(ReliabilityCount, WorkingCountFromTheIterationShare) {
  struct Case {
    int count;
    double total, search;
    int want;
  };
  const Case cases[] = {
      {-8, 0, 1000, 8},     // no strong branching yet: the ceiling
      {-8, 100, 300, 3},    // three search iterations per strong-branching one
      {-8, 100, 50, 1},     // strong branching took most: at least 1
      {-8, 10, 1e9, 8},     // cheap strong branching: the ceiling
      {1, 1000, 10, 1},     // a fixed count stays
      {-10, 7, 35, 5},
  };
  HandTable h(1);
  for (const Case& c : cases) {
    h.t.threshold = c.count;
    h.t.total = c.total;
    EXPECT_EQ(reliab_working_count(c.search, &h.t), c.want) << c.count << " " << c.total << " " << c.search;
    {
      ReliabilityScope scope(&h.t, c.search);
      EXPECT_EQ(h.t.threshold, c.want);
      EXPECT_EQ(scope.count(), c.count);
    }
    EXPECT_EQ(h.t.threshold, c.count);
  }
}

// The count the root worked out is the one a step starts from; the threshold the table
// was made with (1) stands in only while the root set none, and a negative threshold (a
// restart's automatic count) wins over the root's count.
TEST(ReliabilityCount, RootCountRulesTheStep) {
  struct Case {
    int threshold, root;
    double total, search;
    int table, want;
  };
  const Case cases[] = {
      {1, 8, 100, 1e6, 8, 8},       // the root's count, not the threshold of 1
      {1, 0, 100, 1e6, 1, 1},       // no root count yet
      {1, -1, 0, 1e6, -1, 1},       // the root's "none": automatic with ceiling 1
      {-10, 8, 100, 500, -10, 5},   // a restart's automatic count
      {-10, 0, 100, 500, -10, 5},
  };
  HandTable h(1);
  for (const Case& c : cases) {
    h.t.threshold = c.threshold;
    h.t.reliability = c.root;
    h.t.total = c.total;
    EXPECT_EQ(reliab_table_count(&h.t), c.table) << c.threshold << " " << c.root;
    {
      ReliabilityScope scope(&h.t, c.search);
      EXPECT_EQ(h.t.threshold, c.want) << c.threshold << " " << c.root;
      EXPECT_EQ(scope.count(), c.table);
    }
    EXPECT_EQ(h.t.threshold, c.threshold);
    EXPECT_EQ(h.t.reliability, c.root);
  }
}

// The tree starts from one observation a side: a root count above it is lowered, an
// automatic count (and so its look-ahead) and a count not set stay.
TEST(ReliabilityCount, TreeStartsFromOneObservation) {
  struct Case {
    int threshold, root, want_root;
    bool lookahead;
  };
  const Case cases[] = {
      {1, 8, 1, false},    // the root's effort count
      {5, 30, 1, false},   // a threshold left over is reset as well
      {1, -1, -1, true},   // automatic with ceiling 1
      {1, 0, 0, false},    // no root count
      {1, 1, 1, false},
  };
  HandTable h(1);
  for (const Case& c : cases) {
    h.t.threshold = c.threshold;
    h.t.reliability = c.root;
    h.t.total = 0;
    reliab_enter_tree(&h.t);
    EXPECT_EQ(h.t.threshold, 1) << c.root;
    EXPECT_EQ(h.t.reliability, c.want_root) << c.root;
    ReliabilityScope scope(&h.t, 1e6);
    EXPECT_EQ(h.t.threshold, 1) << c.root;
    EXPECT_EQ(reliab_lookahead_due(1e6, &h.t, scope.count(), 0), c.lookahead) << c.root;
  }
}

// The look-ahead runs for automatic counts while strong branching has used under 1% of
// the iterations and fewer than 20 candidates are unreliable. Inside a step the table
// holds the working count (positive): the gate reads the count the scope keeps.
TEST(ReliabilityCount, LookAheadIsDue) {
  HandTable h(1);
  h.t.threshold = -8;
  h.t.total = 9;
  {
    ReliabilityScope scope(&h.t, 1000);
    ASSERT_EQ(h.t.threshold, 8);
    EXPECT_TRUE(reliab_lookahead_due(1000, &h.t, scope.count(), 3));
    EXPECT_FALSE(reliab_lookahead_due(1000, &h.t, scope.count(), 20));
  }
  h.t.total = 10;
  EXPECT_FALSE(reliab_lookahead_due(1000, &h.t, h.t.threshold, 3));
  h.t.total = 0;
  h.t.threshold = 1;
  EXPECT_FALSE(reliab_lookahead_due(1000, &h.t, h.t.threshold, 3));
}

// 25 candidates, 3 unreliable at the front: the range grows to 20, fewest observations
// first (the smaller side), then the larger pseudocost score.
TEST(ReliabilityCount, LookAheadFillsTwentyFewestObservedFirst) {
  const int n = 25;
  HandTable h(n);
  h.t.threshold = -8;
  std::vector<double> x(n, 0.5);
  std::vector<int> list(n);
  for (int j = 0; j < n; ++j) {
    const auto k = static_cast<std::size_t>(j);
    list[k] = j;
    // Columns 3..24 in groups of four with 0, 1, 2, ... observations down and one
    // more up; the mean gain 1 + j orders each group by j, largest first.
    const int c = j < 3 ? 0 : (j - 3) / 4;
    h.count[0][k] = c;
    h.count[1][k] = c + 1;
    h.sum[0][k] = c * (1.0 + j);
    h.sum[1][k] = (c + 1) * (1.0 + j);
  }
  int range = 3;
  double work = 0;
  reliab_fill_lookahead(nullptr, &h.t, x.data(), list.data(), n, &range, &work);
  ASSERT_EQ(range, 20);
  EXPECT_GT(work, 0);
  // Each group largest j first: 6..3, 10..7, 14..11, 18..15, and the best of the
  // fifth group, 22.
  const std::vector<int> want = {0, 1, 2, 6, 5, 4, 3, 10, 9, 8, 7, 14, 13, 12, 11, 18, 17, 16, 15, 22};
  EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + 20), want);
  // At most 20 candidates: all of them.
  range = 2;
  reliab_fill_lookahead(nullptr, &h.t, x.data(), list.data(), 12, &range, nullptr);
  EXPECT_EQ(range, 12);
}

TEST(ReliabilityCount, GainWeight) {
  EXPECT_DOUBLE_EQ(reliab_gain_weight(0, true), 1.0);
  EXPECT_NEAR(reliab_gain_weight(9, true), std::pow(0.1, 0.1), 1e-15);
  EXPECT_NEAR(reliab_gain_weight(9, false), std::pow(0.1, 0.2), 1e-15);
}

class ReliabilityLearning : public MipStateTest {
 protected:
  void SetUp() override {
    MipStateTest::SetUp();
    build(QRX_MAXIMIZE);
  }
};

// The side limit: half the root's iterations before any node, twice a node's mean
// (without the strong branching's own) afterwards, within [25, 500].
TEST_F(ReliabilityLearning, SideLimit) {
  PseudocostTable* t = s_->pcost[0];
  s_->root_iters = 10;
  EXPECT_EQ(reliab_side_limit(s_, t), kSideLimitMin);
  s_->root_iters = 400;
  EXPECT_EQ(reliab_side_limit(s_, t), 200);
  s_->root_iters = 5000;
  EXPECT_EQ(reliab_side_limit(s_, t), kSideLimitMax);
  s_->explored = 10;
  s_->iters_at_root_end = 5000;
  s_->simplex_iters = 5000 + 1000 + 400;
  t->total = 400;
  EXPECT_EQ(reliab_side_limit(s_, t), 200);  // 2 x 1000 / 10
}

// K1's table: a candidate at 0.25 with both children below the cutoff records its
// weighted gains (per unit: gain / (distance + 0.001)) and is cached; one with a failed
// up side records the cutoff's distance times the weight there; without a cutoff the
// default gain is the larger of twice the largest child gain and the sum of |c|.
TEST_F(ReliabilityLearning, SidesAndFailures) {
  PseudocostTable* t = s_->pcost[0];
  const double z = -30, w = 0.5;
  ASSERT_EQ(reliab_learn(nullptr, t, 0, 0.25, z, -28, -26, -20, w), 0);
  EXPECT_EQ(t->count[0][0], 1);
  EXPECT_EQ(t->count[1][0], 1);
  EXPECT_NEAR(t->sum[0][0], 2 * w / 0.251, 1e-12);
  EXPECT_NEAR(t->sum[1][0], 4 * w / 0.751, 1e-12);
  ASSERT_NE(t->cache_serial, nullptr);
  EXPECT_NEAR(t->cache_value[0], 0.25, 0);
  ASSERT_EQ(reliab_learn(nullptr, t, 1, 0.5, z, -29, -20, -20, w), 0);
  EXPECT_NEAR(t->sum[1][1], 10 * w / 0.501, 1e-12);
  EXPECT_EQ(t->cache_serial[1], -1);
  // Default gain without a cutoff: K1's |c| sum 38 against twice the largest gain 2 x 4.
  const double down[] = {-28}, up[] = {-26};
  t->maximum = 0;
  reliab_default_gain(s_, t, z, 1e100, down, up, 1);
  EXPECT_DOUBLE_EQ(t->maximum, 38);
  // It is set once; with a cutoff it would be the cutoff's distance.
  reliab_default_gain(s_, t, z, -20, down, up, 1);
  EXPECT_DOUBLE_EQ(t->maximum, 38);
  t->maximum = 0;
  reliab_default_gain(s_, t, z, -20, down, up, 1);
  EXPECT_DOUBLE_EQ(t->maximum, 10);
  // A failed side without a cutoff records the default gain.
  ASSERT_EQ(reliab_learn(nullptr, t, 2, 0.5, z, 1e100, -29, 1e100, w), 0);
  EXPECT_NEAR(t->sum[0][2], 10 * w / 0.501, 1e-12);
}

}  // namespace
