// Branching objects beyond a single column, worked by hand: a row pair of
// set-partitioning rows whose children split the first row's activity, an ordered
// group split at the middle of its nonzero range, the children's objective bounds from
// one tableau row of a solved 2 x 3 LP (and the cutoff test they feed), and the cutoff
// bounds that strong branching at the root records in the global domain.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mip/boundset.h"
#include "mip/branch.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/relsolve.h"
#include "mip/strongbranch_node.h"
#include "mip/tree_detect.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::Model;
using storetest::StoreTest;

constexpr double kInf = 1e100;

class BranchObjects : public StoreTest {
 protected:
  void TearDown() override {
    for (MipNode*& c : kids_)
      if (c) node_release(menv(), &c);
    if (w_) w_->relax = nullptr;
    context_free(menv(), &w_);
    relsolve_free(menv(), &rel_);
    StoreTest::TearDown();
  }
  // The root node with its own bounds and a hand-set optimal result at point x (slacks,
  // reduced costs and duals 0) whose fractional columns are the candidates.
  MipNode* root_at(const std::vector<double>& x) {
    // The root leaves the open-node store: it is branched here by hand.
    if (s_->root_queued) {
      s_->nodes->count = 0;
      s_->root_queued = 0;
    }
    MipNode* node = s_->root_node;
    EXPECT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    EXPECT_EQ(node_create_result(node), 0);
    NodeLpResult* r = node->result;
    node_clear_result(node);
    const int n = static_cast<int>(x.size()), m = model()->Data->NumConstrs;
    r->solution = static_cast<double*>(malloc_calloc(menv(), 2 * static_cast<std::size_t>(n + m) + 1, sizeof(double)));
    r->cand = static_cast<int*>(malloc_calloc(menv(), static_cast<std::size_t>(n) + 1, sizeof(int)));
    EXPECT_TRUE(r->solution && r->cand);
    std::memcpy(r->solution, x.data(), sizeof(double) * static_cast<std::size_t>(n));
    int f = 0;
    for (int j = 0; j < n; ++j)
      if (std::fabs(x[static_cast<std::size_t>(j)] - std::round(x[static_cast<std::size_t>(j)])) > 1e-6) r->cand[f++] = j;
    r->frac_count = r->candidates = f;
    r->sos_count = r->bilinear_count = 0;
    r->rows = m;
    r->lp_status = kNodeLpOptimal;
    node->lp_obj = node->lower_bound = 0.0;
    node_set_status(node, NodeStatus::Fractional);
    return node;
  }
  // The upper bounds child k holds.
  std::vector<double> child_ub(int k) {
    MipNode* c = kids_[k];
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(node_setup_bounds(c, nullptr), 0);
    const int n = model()->Data->NumVars;
    const double* ub = c->data->bounds + n;  // the child's own arrays, set up from its changes
    return std::vector<double>(ub, ub + n);
  }
  MipNode* kids_[2] = {nullptr, nullptr};
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

// ---- Row pairs ----

// r1: x0 + ... + x{w-1} = 1 and r2: x0 + x1 + x8 + x9 = 1 over ten binaries. At x0 = x1 =
// 0.1, x2..x{w-1} sharing 0.8 and x8 = x9 = 0.4, r1 has w fractional columns and shares
// x0, x1 (value sum 0.2) with r2. x0's up side costs gain_up per unit against 1 down.
struct PairCase {
  const char* name;
  int width;       // columns of r1
  double gain_up;  // x0's observed up gain per unit (down: 1)
  bool pair;
};

class RowPair : public BranchObjects, public ::testing::WithParamInterface<PairCase> {};

TEST_P(RowPair, SplitsTheFirstRowsActivity) {
  const PairCase& c = GetParam();
  const int n = 10;
  Model m{std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
          std::string(n, 'B'), {}};
  std::vector<double> a1(n, 0.0), a2(n, 0.0);
  for (int j = 0; j < c.width; ++j) a1[static_cast<std::size_t>(j)] = 1.0;
  a2[0] = a2[1] = a2[8] = a2[9] = 1.0;
  m.rows = {{a1, '=', 1.0}, {a2, '=', 1.0}};
  state_of(m);
  ASSERT_NE(s_->structure, nullptr);
  ASSERT_EQ(s_->structure->class_count[kRowsPartitioning], 2);
  std::vector<double> x(n, 0.0);
  x[0] = x[1] = 0.1;
  for (int j = 2; j < c.width; ++j) x[static_cast<std::size_t>(j)] = 0.8 / (c.width - 2);
  x[8] = x[9] = 0.4;
  MipNode* node = root_at(x);
  PseudocostTable* t = s_->pcost[0];
  t->count[0][0] = t->count[1][0] = 1;
  t->sum[0][0] = 1.0;
  t->sum[1][0] = c.gain_up;
  int r1 = -2, r2 = -2;
  double work = 0;
  ASSERT_EQ(branch_row_pair_choice(node, nullptr, 0, &r1, &r2, &work), 0);
  if (!c.pair) {
    EXPECT_EQ(r1, -1);
    EXPECT_EQ(r2, -1);
    return;
  }
  ASSERT_EQ(r1, 0);
  ASSERT_EQ(r2, 1);
  EXPECT_GT(work, 0.0);
  int count = 0;
  ASSERT_EQ(branch_row_pair_children(node, r1, r2, kids_, &count, &work), 0);
  ASSERT_EQ(count, 2);
  // The first child keeps r1's 1 among the shared x0, x1; the second among x2..x7.
  const std::vector<double> ub0 = child_ub(0), ub1 = child_ub(1);
  for (int j = 0; j < n; ++j) {
    const bool in_r1 = j < c.width, shared = j < 2;
    EXPECT_EQ(ub0[static_cast<std::size_t>(j)], in_r1 && !shared ? 0.0 : 1.0) << j;
    EXPECT_EQ(ub1[static_cast<std::size_t>(j)], shared ? 0.0 : 1.0) << j;
  }
  EXPECT_EQ(kids_[0]->data->branch_weight, c.width - 2);
  EXPECT_EQ(kids_[1]->data->branch_weight, 2);
  for (MipNode* k : kids_) {
    EXPECT_EQ(k->lower_bound, node->lower_bound);
    EXPECT_EQ(k->data->symmetry, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RowPair,
                         ::testing::Values(PairCase{"lopsided_binary", 8, 100.0, true},
                                           // 0.9 up against 0.1 down: not ten times.
                                           PairCase{"balanced_sides", 8, 1.0, false},
                                           // Five fractional columns in r1: too few.
                                           PairCase{"narrow_first_row", 5, 100.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Ordered groups ----

// A chain of ten binaries b0..b9 with sum b = 1 and linking rows z_t - b_{t-1} - b_t <= 0:
// one branch set in chain order. At b2 = b7 = 0.5 the nonzero range [2, 7] splits at
// 5: the first child fixes b0..b4, the second b5..b9. A point with one nonzero member
// offers no group.
TEST_F(BranchObjects, OrderedGroupSplitsItsNonzeroRange) {
  const int k = 10;
  std::string types(static_cast<std::size_t>(k), 'B');
  types += std::string(static_cast<std::size_t>(k + 1), 'C');
  const int n = static_cast<int>(types.size());
  Model m{std::vector<double>(static_cast<std::size_t>(n), 0.0), std::vector<double>(static_cast<std::size_t>(n), 0.0),
          std::vector<double>(static_cast<std::size_t>(n), 1.0), types, {}};
  std::vector<double> all(static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < k; ++j) all[static_cast<std::size_t>(j)] = 1.0;
  m.rows.push_back({all, '=', 1.0});
  for (int t = 0; t <= k; ++t) {
    std::vector<double> a(static_cast<std::size_t>(n), 0.0);
    a[static_cast<std::size_t>(k + t)] = 1.0;
    if (t > 0) a[static_cast<std::size_t>(t - 1)] = -1.0;
    if (t < k) a[static_cast<std::size_t>(t)] = -1.0;
    m.rows.push_back({a, '<', 0.0});
  }
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
  state_of(m);
  ASSERT_EQ(tree_detect_columns(s_, nullptr), 0);
  ASSERT_EQ(s_->structure->set_count, 1);
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  x[2] = x[7] = 0.5;
  MipNode* node = root_at(x);
  int group = -2;
  branch_group_choice(node, nullptr, &group, nullptr);
  ASSERT_EQ(group, 0);
  int count = 0;
  ASSERT_EQ(branch_group_children(node, group, kids_, &count, nullptr), 0);
  ASSERT_EQ(count, 2);
  const std::vector<double> ub0 = child_ub(0), ub1 = child_ub(1);
  for (int j = 0; j < k; ++j) {
    EXPECT_EQ(ub0[static_cast<std::size_t>(j)], j < 5 ? 0.0 : 1.0) << j;
    EXPECT_EQ(ub1[static_cast<std::size_t>(j)], j < 5 ? 1.0 : 0.0) << j;
  }
  double* sol = node->result->solution;
  sol[2] = sol[7] = 0.0;
  sol[3] = 1.0;
  branch_group_choice(node, nullptr, &group, nullptr);
  EXPECT_EQ(group, -1);
}

// ---- Tableau child bounds ----

// min -3x0 - 2x1 - 0.5x2, x0 + x1 + x2 <= 1.8, x0 - x2 <= 0.5, binaries. The relaxation
// optimum x = (0.65, 1, 0.15), objective -4.025, has x0 and x2 basic, x1 at its upper
// bound and duals y = (1.75, 1.25) (d_x1 = -0.25). Rows of the tableau:
//   x0 = 1.15 - 0.5 x1 - 0.5 s0 - 0.5 s1,   x2 = 0.65 - 0.5 x1 - 0.5 s0 + 0.5 s1.
// x0 <= 0: s1 enters at 1.25 / 0.5 per unit, 0.65 units: +1.625 (true child: x1 = 1,
// x2 = 0.8, -2.4). x0 >= 1: x1 leaves its bound at 0.25 / 0.5 for 0.35 units: +0.175
// (true: x2 = 0.5, x1 = 0.3, -3.85). x2 <= 0: s0 at 3.5 for 0.15: -3.5 (true: x0 = 0.5,
// x1 = 1). x2 >= 1: x1's flip (0.5 a unit, 0.5 units) then s1 (2.5 a unit, 0.35 units):
// +1.125 (true: x0 = 0.8, x1 = 0, -2.9). One step is exact on every side here.
class TableauBounds : public BranchObjects {
 protected:
  void solve() {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(Model{{-3, -2, -0.5}, {0, 0, 0}, {1, 1, 1}, "BBB", {{{1, 1, 1}, '<', 1.8}, {{1, 0, -1}, '<', 0.5}}});
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    w_->relax = rel_;
    if (s_->root_queued) {
      s_->nodes->count = 0;
      s_->root_queued = 0;
    }
    MipNode* node = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    ASSERT_EQ(relsolve_load_node_bounds(node, rel_, nullptr), 0);
    ASSERT_EQ(relsolve_solve_relaxation(node, rel_, nullptr), 0);
    ASSERT_EQ(node->result->lp_status, kNodeLpOptimal);
    ASSERT_NEAR(node->lp_obj, -4.025, 1e-9);
    ASSERT_NEAR(node->result->solution[0], 0.65, 1e-9);
    ASSERT_NEAR(node->result->solution[2], 0.15, 1e-9);
  }
};

TEST_F(TableauBounds, OneDualStepBoundsBothChildren) {
  solve();
  double obj[2] = {0, 0};
  branch_tableau_child_bounds(s_->root_node, w_, 0, 0.0, obj, nullptr);
  EXPECT_NEAR(obj[0], -2.4, 1e-9);
  EXPECT_NEAR(obj[1], -3.85, 1e-9);
  branch_tableau_child_bounds(s_->root_node, w_, 2, 0.0, obj, nullptr);
  EXPECT_NEAR(obj[0], -3.5, 1e-9);
  EXPECT_NEAR(obj[1], -2.9, 1e-9);
  // Without the node's own solve in the relaxation nothing is claimed.
  branch_tableau_child_bounds(s_->root_node, nullptr, 0, 0.0, obj, nullptr);
  EXPECT_EQ(obj[0], -kInf);
  EXPECT_EQ(obj[1], -kInf);
}

// With the cutoff -3 one side of either candidate cannot improve: x0's down side
// (bound -2.4) or x2's up side (-2.9). Whichever column the choice takes, the node
// gets the other side's bound before its children are made, only that side's child
// remains, and its bound rises to the tableau's (VarBranch 1 set by the user).
TEST_F(TableauBounds, ASideBeyondTheCutoffFixesTheNode) {
  solve();
  ASSERT_EQ(QRXsetintparam(qenv(), "VarBranch", 1), 0);
  s_->cut.var_branch = 1;
  s_->pool->cutoff = -3.0;
  MipNode** slot = &s_->root_node;
  int count = 0;
  ASSERT_EQ(branch_node(slot, w_, kids_, &count, 1, nullptr), 0);
  MipNode* node = *slot;
  ASSERT_EQ(count, 1);
  ASSERT_NE(kids_[0], nullptr);
  const int j = kids_[0]->data->branch_col;
  ASSERT_TRUE(j == 0 || j == 2) << j;
  if (j == 0) {
    EXPECT_EQ(node_lower_bounds(node)[0], 1.0);
    EXPECT_EQ(kids_[0]->data->branch_dir, '>');
    EXPECT_NEAR(kids_[0]->lower_bound, -3.85, 1e-9);
  } else {
    EXPECT_EQ(node_upper_bounds(node)[2], 0.0);
    EXPECT_EQ(kids_[0]->data->branch_dir, '<');
    EXPECT_NEAR(kids_[0]->lower_bound, -3.5, 1e-9);
  }
}

// ---- Cutoff bounds recorded at the root ----

// x1 = 2.4 strong-branched with children objectives (down, up) against the cutoff 10:
// a side below it records "once the cutoff is below this objective, the other side
// holds" (one record per column: the larger threshold stays); with QUOR_PAR_SBFIX a
// side at or above it moves the global bound at once. Away from the root nothing.
struct RecordCase {
  const char* name;
  double down, up;
  int sbfix;
  int depth;
  double threshold;  // x1's recorded threshold (kNoCutoffRecord: none)
  char sense;
  double value;
  double lb, ub;     // x1's global bounds afterwards
};

class RootRecords : public BranchObjects, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RootRecords, StrongBranchingSidesBecomeCutoffBounds) {
  const RecordCase& c = GetParam();
  state_of(Model{{1, 1}, {0, 0}, {10, 10}, "II", {{{1, 1}, '<', 15}}});
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_SBFIX", c.sbfix), 0);
  MipNode* node = root_at({0.0, 2.4});
  node->depth = c.depth;
  s_->pool->cutoff = 10.0;
  const int cand = 1;
  strongbranch_node_root_records(node, &cand, 1, &c.down, &c.up, nullptr);
  node->depth = 0;
  const GlobalDomain* g = s_->domain;
  EXPECT_EQ(g->cut_threshold[1], c.threshold);
  if (c.threshold > kNoCutoffRecord) {
    EXPECT_EQ(g->cut_sense[1], c.sense);
    EXPECT_EQ(g->cut_value[1], c.value);
  }
  EXPECT_EQ(g->lb[1], c.lb);
  EXPECT_EQ(g->ub[1], c.ub);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RootRecords,
    ::testing::Values(RecordCase{"up_record_stays", 5, 7, 1, 0, 7, '<', 2, 0, 10},
                      RecordCase{"down_record_stays", 8, 7, 1, 0, 8, '>', 3, 0, 10},
                      RecordCase{"down_cut_off_fixes", 12, 7, 1, 0, 7, '<', 2, 3, 10},
                      RecordCase{"down_cut_off_without_sbfix", 12, 7, 0, 0, 7, '<', 2, 0, 10},
                      RecordCase{"up_infeasible_fixes", 5, kInf, 1, 0, 5, '>', 3, 0, 2},
                      RecordCase{"away_from_root", 5, 7, 1, 1, kNoCutoffRecord, 0, 0, 0, 10}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
