// Pseudocost tables: the update and estimate rules, the reliability count, reliability
// at the root, the strong-branching cache, merges of worker copies, the path decay and
// its call from the node finish.
#include <cmath>
#include <string>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

class Pseudocosts : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
    ASSERT_EQ(pcostset_create(s_, nullptr, nullptr, &t_), 0);
  }
  void TearDown() override {
    pcostset_free(menv(), &t_);
    StoreTest::TearDown();
  }
  PseudocostTable* t_ = nullptr;
};

TEST_F(Pseudocosts, UpdateRecordsPerUnitGainsBySide) {
  pcostset_update(t_, 0, 0.0, 5.0);  // no change: nothing
  EXPECT_EQ(t_->count[0][0] + t_->count[1][0], 0);
  EXPECT_EQ(t_->touched_count, 0);
  pcostset_update(t_, 0, -0.5, 0.0);  // gain 0 records 1e-10 / (0.5 + 0.001)
  EXPECT_EQ(t_->count[0][0], 1);
  EXPECT_DOUBLE_EQ(t_->sum[0][0], 1e-10 / 0.501);
  pcostset_update(t_, 0, 0.25, 2.0);
  pcostset_update(t_, 0, 0.75, 3.0);
  EXPECT_EQ(t_->count[1][0], 2);
  EXPECT_DOUBLE_EQ(t_->sum[1][0], 2.0 / 0.251 + 3.0 / 0.751);
  EXPECT_EQ(t_->touched_count, 1);
}

TEST_F(Pseudocosts, SeededAverageIsAFloorForTheFirstObservation) {
  pcostset_update(t_, 1, -1.0, 8.008);  // down gain 8 per unit
  pcostset_update(t_, 1, 1.0, 2.002);   // up gain 2 per unit
  PseudocostTable* seeded = nullptr;
  const int map[] = {1, 0, -1};  // new column 0 is old column 1, then the end
  ASSERT_EQ(pcostset_create(s_, t_, map, &seeded), 0);
  EXPECT_EQ(seeded->count[0][0], 0);
  EXPECT_NEAR(seeded->sum[0][0], 8.0, 1e-12);
  pcostset_update(seeded, 0, -1.0, 1.001);  // 1 per unit stays below the floor 8
  pcostset_update(seeded, 0, 1.0, 5.005);   // 5 per unit replaces the floor 2
  EXPECT_NEAR(seeded->sum[0][0], 8.0, 1e-12);
  EXPECT_NEAR(seeded->sum[1][0], 5.0, 1e-12);
  pcostset_free(menv(), &seeded);
}

TEST_F(Pseudocosts, EstimatesFromAveragesOrTheUnobservedGain) {
  double down = 0, up = 0;
  pcostset_estimate(nullptr, t_, nullptr, 2, &down, &up, 3.25);
  EXPECT_DOUBLE_EQ(down, 1e-6 * 0.25);
  EXPECT_DOUBLE_EQ(up, 1e-6 * 0.75);
  pcostset_update(t_, 2, -1.0, 4.004);
  pcostset_update(t_, 2, -1.0, 2.002);
  pcostset_estimate(nullptr, t_, nullptr, 2, &down, &up, 3.25);
  EXPECT_NEAR(down, 3.0 * 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(up, 1e-6 * 0.75);
  // A second table's observations join the average.
  PseudocostTable* second = nullptr;
  ASSERT_EQ(pcostset_create(s_, nullptr, nullptr, &second), 0);
  pcostset_update(second, 2, -1.0, 9.009);
  pcostset_estimate(nullptr, t_, second, 2, &down, &up, 3.25);
  EXPECT_NEAR(down, (4.0 + 2.0 + 9.0) / 3 * 0.25, 1e-12);
  pcostset_free(menv(), &second);
}

struct ReliabilityCase {
  const char* name;
  int focus, effort, rows, candidates, expected;
};

class Reliability : public Pseudocosts, public ::testing::WithParamInterface<ReliabilityCase> {};

TEST_P(Reliability, CountFollowsEffortAndCandidates) {
  const ReliabilityCase& c = GetParam();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "MIPFocus", c.focus), 0);
  EXPECT_EQ(pcostset_reliability_count(s_, t_, c.effort, c.rows, c.candidates), c.expected);
  EXPECT_EQ(t_->reliability, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reliability,
    ::testing::Values(ReliabilityCase{"few_candidates", 0, 100000, 0, 50, -1},
                      ReliabilityCase{"many_candidates", 0, 100000, 0, 2000, 1},
                      // (900 + 100 / 10 + 10) / 201 = 4: not above 4.
                      ReliabilityCase{"small_ratio", 0, 900, 100, 200, 1},
                      // 2010 / 201 = 10.
                      ReliabilityCase{"ratio_ten", 0, 2000, 0, 200, 10},
                      // 7010 / 201 = 34: above 30.
                      ReliabilityCase{"ratio_too_large", 0, 7000, 0, 200, -1},
                      // 5 is taken only with at most 500 candidates: 3010 / 601 = 5.
                      ReliabilityCase{"five_many", 0, 3000, 0, 600, 1},
                      ReliabilityCase{"five_few", 0, 2500, 0, 400, 6},
                      // Focus 3 divides the candidates by 10, focus 2 by 3.
                      ReliabilityCase{"focus3", 3, 100000, 0, 2000, -1},
                      ReliabilityCase{"focus2", 2, 100000, 0, 3300, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pseudocosts, OneObservationEachWayIsReliableAtTheRoot) {
  pcostset_set_threshold(t_, 5);
  pcostset_update(t_, 3, -1.0, 1.0);
  pcostset_update(t_, 3, 1.0, 1.0);
  EXPECT_TRUE(pcostset_has_both_sides(t_, 3));
  EXPECT_FALSE(pcostset_is_unreliable(nullptr, s_->root_node, t_, 3));
  EXPECT_TRUE(pcostset_is_unreliable(nullptr, nullptr, t_, 3));
  pcostset_update(t_, 2, -1.0, 1.0);  // one side only
  EXPECT_TRUE(pcostset_is_unreliable(nullptr, s_->root_node, t_, 2));
}

TEST_F(Pseudocosts, StrongBranchCacheHoldsForThePickWorkAndValue) {
  ASSERT_TRUE(s_->workers && s_->workers[0]);
  WorkerContext* w = s_->workers[0];
  WorkTimer timer{};
  w->timer = &timer;
  ASSERT_EQ(pcostset_cache_strong_branch(menv(), w, t_, 1, 0.5, -0.5, 1.002, 0.5, 0.0), 0);
  double down = 0, up = 0;
  pcostset_estimate(w, t_, nullptr, 1, &down, &up, 0.505);
  EXPECT_NEAR(down, 1.002 / 0.501 * 0.505, 1e-12);
  EXPECT_NEAR(up, 1e-6 * 0.495, 1e-15);  // cached 1e-10 / 0.501 is raised to 1e-6
  EXPECT_FALSE(pcostset_cache_valid(w, t_, 1, 0.52));  // value moved too far
  timer.work += 100.5;
  EXPECT_FALSE(pcostset_cache_valid(w, t_, 1, 0.5));  // too much work since
  timer.work -= 100.5;
  w->node_counter += 1;
  EXPECT_FALSE(pcostset_cache_valid(w, t_, 1, 0.5));  // another pick
  w->timer = nullptr;
}

TEST_F(Pseudocosts, WorkerMergesGiveTheSameTableInAnyOrder) {
  pcostset_update(t_, 0, -1.0, 3.0);
  PseudocostTable *snap = nullptr, *a = nullptr, *b = nullptr, *m1 = nullptr, *m2 = nullptr;
  ASSERT_EQ(pcostset_copy(s_, t_, &snap), 0);
  ASSERT_EQ(pcostset_copy(s_, t_, &a), 0);
  ASSERT_EQ(pcostset_copy(s_, t_, &b), 0);
  ASSERT_EQ(pcostset_copy(s_, t_, &m1), 0);
  ASSERT_EQ(pcostset_copy(s_, t_, &m2), 0);
  EXPECT_EQ(a->copy, 1);
  for (PseudocostTable* x : {a, b, m1, m2}) ASSERT_EQ(pcostset_reset_tracking(x), 0);
  pcostset_update(a, 0, -0.5, 1.0);
  pcostset_update(a, 1, 0.3, 2.0);
  a->total += 4.0;
  a->maximum = 7.0;
  pcostset_update(b, 0, -0.2, 0.7);
  pcostset_update(b, 1, 0.6, 0.1);
  pcostset_update(b, 3, -0.9, 5.0);
  b->total += 1.5;
  b->maximum = 3.0;
  pcostset_merge(m1, snap, a);
  pcostset_merge(m1, snap, b);
  pcostset_merge(m2, snap, b);
  pcostset_merge(m2, snap, a);
  for (int j = 0; j < m1->slots; ++j)
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(m1->count[d][j], m2->count[d][j]);
      EXPECT_NEAR(m1->sum[d][j], m2->sum[d][j], 1e-12 * (1 + std::fabs(m1->sum[d][j])));
    }
  EXPECT_EQ(m1->count[0][0], 3);
  EXPECT_NEAR(m1->sum[0][0], 3.0 / 1.001 + 1.0 / 0.501 + 0.7 / 0.201, 1e-12);
  // An unobserved slot takes the workers' sums, not a floor added twice.
  EXPECT_NEAR(m1->sum[1][1], 2.0 / 0.301 + 0.1 / 0.601, 1e-12);
  EXPECT_DOUBLE_EQ(m1->total, m2->total);
  EXPECT_DOUBLE_EQ(m1->total, 5.5);
  EXPECT_DOUBLE_EQ(m1->maximum, 7.0);
  EXPECT_EQ(m1->touched_count, 3);
  for (PseudocostTable** x : {&snap, &a, &b, &m1, &m2}) pcostset_free(menv(), x);
}

// A path root - a (x0 down) - b (x1 up) - c (x2 down) - the finished node. Its
// proof entries r = (2, 1, 0): the up branching on x1 works against the proof (-a r1 <
// 0) and keeps its sum; the others lose b / (count + 1) of theirs, with b halving per
// level from the node's parent.
struct DecayCase {
  const char* name;
  int status, marker;
  double scale;
  bool first, second;   // which vectors the record holds
  double sum0, sum2;    // x0's and x2's down sums afterwards (from 6 and 4)
};

class PathDecay : public Pseudocosts, public ::testing::WithParamInterface<DecayCase> {};

TEST_P(PathDecay, AncestorsWithNonNegativeSignedEntriesLoseWeight) {
  const DecayCase& c = GetParam();
  NodeData data[5]{};
  MipNode nodes[5]{};
  const int cols[] = {-1, 0, 1, 2, 3};
  const char dirs[] = {'N', '<', '>', '<', '>'};
  for (int k = 0; k < 5; ++k) {
    data[k].branch_col = cols[k];
    data[k].branch_dir = dirs[k];
    nodes[k].data = &data[k];
    nodes[k].parent = k > 0 ? &nodes[k - 1] : nullptr;
  }
  t_->count[0][0] = 3, t_->sum[0][0] = 6.0;
  t_->count[1][1] = 1, t_->sum[1][1] = 2.0;
  t_->count[0][2] = 1, t_->sum[0][2] = 4.0;
  t_->count[1][3] = 1, t_->sum[1][3] = 5.0;
  WorkerContext* w = s_->workers[0];
  WorkTimer timer{};
  w->timer = &timer;
  ASSERT_EQ(pcostset_cache_strong_branch(menv(), w, t_, 2, 0.5, -1.0, 1.001, 1.0, 1.001), 0);
  w->timer = nullptr;
  ASSERT_EQ(pcostset_reset_tracking(t_), 0);
  const double r[] = {2, 1, 0, 0};
  const PcostPathProof proof{c.status, c.marker, c.scale, c.first ? r : nullptr, c.second ? r : nullptr};
  pcostset_decay_path(&nodes[4], t_, &proof);
  EXPECT_DOUBLE_EQ(t_->sum[0][0], c.sum0);
  EXPECT_DOUBLE_EQ(t_->sum[1][1], 2.0);
  EXPECT_DOUBLE_EQ(t_->sum[0][2], c.sum2);
  EXPECT_DOUBLE_EQ(t_->sum[1][3], 5.0);  // the node's own branching is not on the path
  const double f2 = c.sum2 / 4.0;
  EXPECT_DOUBLE_EQ(t_->cache_gain[0][2], 1.0 * f2 * f2);
  EXPECT_EQ(t_->touched_count, c.sum0 != 6.0 ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathDecay,
    ::testing::Values(
        // First vector: 0.25 at c, 0.0625 at a.
        DecayCase{"first_vector", 4, -1, 1, true, false, 6.0 * (1 - 0.0625 / 4), 4.0 * (1 - 0.25 / 2)},
        // Status 6 reads the second vector: without one nothing changes.
        DecayCase{"second_missing", 6, -1, 1, true, false, 6.0, 4.0},
        DecayCase{"second_vector", 6, -1, 1, false, true, 6.0 * (1 - 0.0625 / 4), 4.0 * (1 - 0.25 / 2)},
        // A scaled proof starts at weight 1: 0.5 at c, 0.125 at a.
        DecayCase{"scaled_proof", 4, 3, 2, false, true, 6.0 * (1 - 0.125 / 4), 4.0 * (1 - 0.5 / 2)}),
    [](const auto& info) { return std::string(info.param.name); });


// A node cut off below a down branching on x0 (its parent's making, weight 0.25 at the
// first ancestor): the node finish decays x0's down sum 4 by 0.25 / 2 when the bound's
// reduced cost of x0 does not rest on its upper bound (d0 >= 0), and leaves it when it
// does (d0 < 0: x0 sits at that bound).
class FinishDecay : public Pseudocosts, public ::testing::WithParamInterface<double> {};

TEST_P(FinishDecay, NodeFinishDecaysAncestorsTheBoundDoesNotRestOn) {
  const double d0 = GetParam();
  // The root is being processed here (children hang below it): the store lets it go.
  if (s_->root_queued) {
    s_->nodes->count = 0;
    s_->root_queued = 0;
  }
  MipNode* root = s_->root_node;
  MipNode* a = nullptr;
  MipNode* b = nullptr;
  ASSERT_EQ(node_create_child(s_, root, &a), 0);
  ASSERT_EQ(node_create_child(s_, a, &b), 0);
  a->data->branch_col = 0, a->data->branch_dir = '<';
  b->data->branch_col = 1, b->data->branch_dir = '>';
  b->data->parent_lp_obj = 1.0;
  const int n = s_->model->Data->NumVars, m = s_->model->Data->NumConstrs;
  ASSERT_EQ(node_create_result(b), 0);
  node_clear_result(b);
  NodeLpResult* r = b->result;
  r->solution = static_cast<double*>(malloc_calloc(menv(), 2 * (n + m) + 1, sizeof(double)));
  ASSERT_NE(r->solution, nullptr);
  r->solution[n + m] = d0;
  r->rows = m;
  r->lp_status = kNodeLpOptimal;
  b->lp_obj = 5.0;
  b->status = NodeStatus::Cutoff;
  PseudocostTable* t = s_->root->pcost[0];
  t->count[0][0] = 1, t->sum[0][0] = 4.0;
  ASSERT_EQ(node_finish(s_, nullptr, b), 0);
  EXPECT_DOUBLE_EQ(t->sum[0][0], d0 >= 0 ? 4.0 * (1 - 0.25 / 2) : 4.0);
  node_release(menv(), &b);  // a and the root go with it
}

INSTANTIATE_TEST_SUITE_P(ReducedCost, FinishDecay, ::testing::Values(1.0, -1.0),
                         [](const auto& info) { return std::string(info.param >= 0 ? "free" : "at_bound"); });

}  // namespace
