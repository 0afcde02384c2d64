// Reduced-cost fixing: node fixing on hand-set relaxation results (a table of single
// columns), root records against the cutoff, improved reduced costs from a dual shift
// worked by hand and their fixing at a node, a fixing that only the combined shifts of a
// second pass find, and dual-bound rows.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/rc.h"
#include "mip/relsolve.h"
#include "mip/solutionset.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

constexpr double kInf = 1e100;

// One binary, two general integers, an unbounded and a bounded continuous column.
storetest::Model fixing_model() {
  return storetest::Model{{0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0},
                          {1, 10, QRX_INFINITY, 100, 10},
                          "BICCI",
                          {{{1, 1, 1, 1, 1}, '<', 1000}}};
}

class RcFixing : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The continuous columns stay continuous (the type detection would make them
    // integral and round the fixings).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(fixing_model());
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->keeps_bounds = 1;
  }
  // The node's relaxation: x and d over the columns, objective f; the pool's cutoff.
  void set_result(const std::vector<double>& x, const std::vector<double>& d, double f, double cutoff) {
    const int n = 5, m = 1;
    ASSERT_EQ(node_create_result(node_), 0);
    NodeLpResult* r = node_->result;
    node_clear_result(node_);
    r->solution = static_cast<double*>(malloc_calloc(menv(), 2 * (n + m) + 1, sizeof(double)));
    ASSERT_NE(r->solution, nullptr);
    std::memcpy(r->solution, x.data(), sizeof(double) * n);
    std::memcpy(r->solution + n + m, d.data(), sizeof(double) * n);
    r->rows = m;
    r->lp_status = kNodeLpOptimal;
    node_->lp_obj = f;
    s_->pool->cutoff = cutoff;
  }
  MipNode* node_ = nullptr;
};

struct NodeCase {
  const char* name;
  int col;
  double x, d, gap;  // gap: cutoff - f (kInf: no cutoff)
  double lb, ub;     // expected node bounds of the column afterwards (NAN: unchanged)
};

class NodeFixing : public RcFixing, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeFixing, ChangesOnlyWhatTheGapProves) {
  const NodeCase& c = GetParam();
  std::vector<double> x(5, 0.0), d(5, 0.0);
  x[static_cast<std::size_t>(c.col)] = c.x;
  d[static_cast<std::size_t>(c.col)] = c.d;
  const double f = 3.0;
  set_result(x, d, f, c.gap >= kInf ? kInf : f + c.gap);
  const double lb0 = node_lower_bounds(node_)[c.col], ub0 = node_upper_bounds(node_)[c.col];
  int cut_off = -1, count = -1;
  ASSERT_EQ(rc_node_fixing(&s_->root_node, nullptr, nullptr, &cut_off, &count, nullptr), 0);
  node_ = s_->root_node;
  EXPECT_NEAR(node_lower_bounds(node_)[c.col], std::isnan(c.lb) ? lb0 : c.lb, 1e-12);
  EXPECT_NEAR(node_upper_bounds(node_)[c.col], std::isnan(c.ub) ? ub0 : c.ub, 1e-12);
  EXPECT_EQ(cut_off, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NodeFixing,
    ::testing::Values(
        NodeCase{"no_cutoff", 3, 0.0, 5.0, kInf, 0, 100},
        NodeCase{"rc_of_1e6_ignored", 1, 0.0, 1e-6, 1.0, 0, 10},
        NodeCase{"integer_fixed_at_lower", 1, 0.0, 2.0, 1.0, 0, 0},
        NodeCase{"integer_fixed_at_upper", 4, 10.0, -2.0, 1.0, 10, 10},
        // Rounds to 1, not to its lower bound 0: no fixing.
        NodeCase{"integer_rounding_elsewhere", 1, 0.6, 2.0, 1.0, 0, 10},
        NodeCase{"binary_within_gap", 0, 0.0, 0.5, 1.0, 0, 1},
        // floor(1 / (0.4 - 1e-6) + IntFeasTol) = 2.
        NodeCase{"integer_distance", 1, 0.0, 0.4, 1.0, 0, 2},
        NodeCase{"continuous_distance", 3, 0.0, 2.0, 10.0, 0, 10.0 / (2.0 - 1e-6)},
        NodeCase{"continuous_at_upper", 3, 100.0, -2.0, 10.0, 100 - 10.0 / (2.0 - 1e-6), 100},
        NodeCase{"unbounded_continuous_small", 2, 0.0, 1.0, 10.0, 0, 10.0 / (1.0 - 1e-6)},
        // 100 / (1e-5 - 1e-6) is past 1e6 on a column without upper bound: no new bound.
        NodeCase{"unbounded_continuous_huge", 2, 0.0, 1e-5, 100.0, 0, NAN}),
    [](const auto& info) { return std::string(info.param.name); });

struct RootCase {
  const char* name;
  double d;
  double gap;     // cutoff - f
  int records;    // records made
};

class RootFixing : public RcFixing, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootFixing, RecordsAgainstTheCutoff) {
  const RootCase& c = GetParam();
  std::vector<double> x(5, 0.0), d(5, 0.0);
  d[1] = c.d;
  const double f = 3.0;
  set_result(x, d, f, f + c.gap);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PIPUSH", 0), 0);
  int count = -1;
  ASSERT_EQ(rc_root_fixing(node_, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, c.records);
  if (c.records > 0) {
    EXPECT_NEAR(s_->domain->cut_threshold[1], f + c.d - 1e-6, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RootFixing,
    ::testing::Values(RootCase{"records", 2e-5, 1.0, 2},  // the cutoff bound and the pair record
                      RootCase{"threshold_rc_ignored", 9.999999999999999e-6, 1.0, 0},
                      RootCase{"bound_at_cutoff", 2e-5, 1e-11, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// x0 + x1 <= 5 over integers in [0, 10] has an integral slack in [0, 5]. Its dual
// y = 2 with the gap 3 lets the slack open at most floor(3 / (2 - 1e-6)) = 1, and
// records that a cutoff below f + 2 closes it.
TEST_F(StoreTest, RootFixingBoundsAnIntegralRowSlack) {
  state_of(storetest::Model{{0, 0}, {0, 0}, {10, 10}, "II", {{{1, 1}, '<', 5}}});
  s_->col_types[2] = 'I';  // the slack's type (the set-up leaves every slack continuous)
  MipNode* node = s_->root_node;
  ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
  node->data->keeps_bounds = 1;
  ASSERT_EQ(node_create_result(node), 0);
  NodeLpResult* r = node->result;
  node_clear_result(node);
  r->solution = static_cast<double*>(malloc_calloc(menv(), 7, sizeof(double)));
  ASSERT_NE(r->solution, nullptr);
  const double sol[] = {5, 0, 0, 0, 0, 2};  // x, slack, d, y
  std::memcpy(r->solution, sol, sizeof sol);
  r->rows = 1;
  r->lp_status = kNodeLpOptimal;
  node->lp_obj = 3.0;
  s_->pool->cutoff = 6.0;
  ASSERT_NEAR(s_->domain->ub[2], 5.0, 1e-6);
  int count = -1;
  ASSERT_EQ(rc_root_fixing(node, nullptr, &count, nullptr), 0);
  EXPECT_NEAR(s_->domain->ub[2], 1.0, 1e-6);
  EXPECT_NEAR(s_->domain->cut_threshold[2], 3.0 + 2.0 - 1e-6, 1e-12);
  EXPECT_EQ(count, 1);
}

// x1 <= x0 over binaries gives the row clique {x1, 1 - x0}. At x = (0, 0) with d = (1.8,
// 0.5) and the gap 2 neither reduced cost fixes anything, but x1 = 1 forces x0 = 1, so
// raising x1 costs at least 0.5 + 1.8 = 2.3 > 2: the lifted cost fixes x1 at 0.
TEST_F(StoreTest, RootFixingLiftsReducedCostsThroughCliques) {
  state_of(storetest::Model{{0, 0}, {0, 0}, {1, 1}, "BB", {{{-1, 1}, '<', 0}}});
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PIPUSH", 0), 0);
  ASSERT_NE(s_->row_cliques, nullptr);
  ASSERT_EQ(s_->row_cliques->count, 1);
  MipNode* node = s_->root_node;
  ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
  node->data->keeps_bounds = 1;
  ASSERT_EQ(node_create_result(node), 0);
  NodeLpResult* r = node->result;
  node_clear_result(node);
  r->solution = static_cast<double*>(malloc_calloc(menv(), 7, sizeof(double)));
  ASSERT_NE(r->solution, nullptr);
  const double sol[] = {0, 0, 0, 1.8, 0.5, 0};  // x, slack, d, y
  std::memcpy(r->solution, sol, sizeof sol);
  r->rows = 1;
  r->lp_status = kNodeLpOptimal;
  node->lp_obj = 3.0;
  s_->pool->cutoff = 5.0;
  int count = -1;
  ASSERT_EQ(rc_root_fixing(node, nullptr, &count, nullptr), 0);
  EXPECT_NEAR(s_->domain->ub[1], 0.0, 1e-9);
  EXPECT_NEAR(s_->domain->ub[0], 1.0, 1e-9);
  EXPECT_NEAR(s_->domain->cut_threshold[1], 3.0 + 2.3 - 1e-6, 1e-9);
  EXPECT_NEAR(s_->domain->cut_threshold[0], 3.0 + 1.8 - 1e-6, 1e-9);
}

// min 2a + 3b, a + b >= 1, a, b binary: the LP optimum a = 1, b = 0 has the row dual
// y = -2 (d = c + A'y = (0, 1)). Shifting the row's dual by t in [-1, 0] keeps every
// reduced cost on its side; at t = -1, moving a down one unit is proved to cost at
// least 2 - 0 + (0 - 1)(-1) - 2 = 1 (indeed a = 0 forces b = 1: objective 3).
class ImprovedReducedCosts : public RcFixing {
 protected:
  std::vector<double> run(int passes) {
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PIPUSH", passes), 0);
    int start[] = {0, 2};
    int ind[] = {0, 1};
    double val[] = {1, 1};
    char sense[] = {'>'};
    double rhs[] = {1};
    const RcRows rows{2, 1, start, ind, val, sense, rhs};
    const double x[] = {1, 0}, lb[] = {0, 0}, ub[] = {1, 1}, d[] = {0, 1}, y[] = {-2};
    std::vector<double> out(2, 7.0);
    int mark[2] = {-1, -1};
    EXPECT_EQ(rc_improve_reduced_costs(s_, &rows, x, lb, ub, d, y, 0.0, 2.0, 0.5, out.data(), mark, nullptr), 0);
    return out;
  }
};

TEST_F(ImprovedReducedCosts, OnePassByDefaultNoneWhenOff) {
  const std::vector<double> one = run(-1);
  EXPECT_NEAR(one[0], -1.0, 1e-12);
  EXPECT_NEAR(one[1], 0.0, 1e-12);
  EXPECT_EQ(run(1), one);
  EXPECT_EQ(run(0), std::vector<double>({0.0, 0.0}));
  // A second pass sees a fixed at 1 (moving it costs more than the gap 0.5); the row's
  // dual may then rise to 0, and b = 1 is proved to cost 2 + 3 - 2 = 3.
  const std::vector<double> two = run(2);
  EXPECT_NEAR(two[0], -1.0, 1e-12);
  EXPECT_NEAR(two[1], 3.0, 1e-12);
}

// The same example at a node with b continuous: with the gap 0.5 the direct rule
// leaves b alone (its distance 0.5 is half its range), and the improved reduced cost
// -1 of a (basic, d = 0) fixes a at its upper bound.
class ImprovedNodeFixing : public StoreTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // b stays continuous (the type detection would make it binary).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(storetest::Model{{2, 3}, {0, 0}, {1, 1}, "BC", {{{1, 1}, '>', 1}}});
    // The row's implied bound a = 0 => b >= 1 alone would fix a: set aside here.
    for (int k = 0; k < s_->domain->imp_count; ++k) s_->domain->imp[k].binary = -1;
    ASSERT_EQ(boundset_clean_implied_bounds(s_), 0);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    MipNode* node = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    ASSERT_EQ(node_create_result(node), 0);
    NodeLpResult* r = node->result;
    node_clear_result(node);
    r->solution = static_cast<double*>(malloc_calloc(menv(), 7, sizeof(double)));
    ASSERT_NE(r->solution, nullptr);
    const double sol[] = {1, 0, 0, 0, 1, -2};  // x, slack, d, y
    std::memcpy(r->solution, sol, sizeof sol);
    r->rows = 1;
    r->lp_status = kNodeLpOptimal;
    node->lp_obj = 2.0;
    s_->pool->cutoff = 2.5;
  }
  void TearDown() override {
    context_free(menv(), &w_);
    relsolve_free(menv(), &rel_);
    StoreTest::TearDown();
  }
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

TEST_P(ImprovedNodeFixing, FixesAnIntegerColumnWhoseImprovedCostExceedsTheGap) {
  const int passes = GetParam();
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_PIPUSH", passes), 0);
  int cut_off = -1, count = -1;
  ASSERT_EQ(rc_node_fixing(&s_->root_node, w_, rel_, &cut_off, &count, nullptr), 0);
  const MipNode* node = s_->root_node;
  EXPECT_EQ(node_upper_bounds(node)[1], 1.0);
  EXPECT_EQ(node_lower_bounds(node)[0], passes == 0 ? 0.0 : 1.0);
  EXPECT_EQ(count, passes == 0 ? 0 : 1);
  EXPECT_EQ(cut_off, 0);
  EXPECT_EQ(w_->stats[kRcStatImproveCalls], passes == 0 ? 0.0 : 1.0);
}

INSTANTIATE_TEST_SUITE_P(PiPush, ImprovedNodeFixing, ::testing::Values(-1, 0, 2));

// The same model with the duals the relaxation solve stores (not set by hand): the
// '>' row's dual is y = -2, and the improved reduced cost of a proves a = 0 costs 1
// (a = 0 forces b = 1: objective 3), beyond the gap 0.5. At a node a is fixed at 1 in
// the node; at the root the record (threshold 2 + 1 - 1e-6) is applied at once, and the
// row's dual then bounds a + b <= 1 + 0.5 / (2 - 1e-6), so b <= 0.25 (the true limit is
// 1/6). With a cutoff of 3.5 the gap 1.5 proves nothing: a stays open, the root keeps
// the record for a later cutoff.
struct SolvedCase {
  const char* name;
  bool root;
  double cutoff;
  double lb0;  // a's lower bound afterwards
  double ub1;  // b's upper bound afterwards
};

class SolvedImprovedFixing : public StoreTest, public ::testing::WithParamInterface<SolvedCase> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(storetest::Model{{2, 3}, {0, 0}, {1, 1}, "BC", {{{1, 1}, '>', 1}}});
    for (int k = 0; k < s_->domain->imp_count; ++k) s_->domain->imp[k].binary = -1;
    ASSERT_EQ(boundset_clean_implied_bounds(s_), 0);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    MipNode* node = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    ASSERT_EQ(relsolve_load_node_bounds(node, rel_, nullptr), 0);
    ASSERT_EQ(relsolve_solve_relaxation(node, rel_, nullptr), 0);
    ASSERT_EQ(node->result->lp_status, kNodeLpOptimal);
  }
  void TearDown() override {
    context_free(menv(), &w_);
    relsolve_free(menv(), &rel_);
    StoreTest::TearDown();
  }
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

TEST_P(SolvedImprovedFixing, FixesByTheStoredDuals) {
  const SolvedCase& c = GetParam();
  MipNode* node = s_->root_node;
  const double* sol = node->result->solution;
  ASSERT_NEAR(sol[0], 1.0, 1e-9);
  ASSERT_NEAR(sol[1], 0.0, 1e-9);
  ASSERT_NEAR(node->lp_obj, 2.0, 1e-9);
  ASSERT_NEAR(sol[2 + 1 + 1], 1.0, 1e-9);    // d_b = 3 + y
  ASSERT_NEAR(sol[2 + 1 + 2], -2.0, 1e-9);   // the row's dual y
  s_->pool->cutoff = c.cutoff;
  if (c.root) {
    int count = -1;
    ASSERT_EQ(rc_root_fixing(node, rel_, &count, nullptr), 0);
    EXPECT_EQ(s_->domain->lb[0], c.lb0);
    EXPECT_NEAR(s_->domain->ub[1], c.ub1, 1e-6);
    if (c.lb0 == 0.0) {
      EXPECT_NEAR(s_->domain->cut_threshold[0], 3.0 - 1e-6, 1e-9);
    }
  } else {
    int cut_off = -1, count = -1;
    ASSERT_EQ(rc_node_fixing(&s_->root_node, w_, rel_, &cut_off, &count, nullptr), 0);
    EXPECT_EQ(node_lower_bounds(s_->root_node)[0], c.lb0);
    EXPECT_EQ(node_upper_bounds(s_->root_node)[1], c.ub1);
    EXPECT_EQ(cut_off, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SolvedImprovedFixing,
                         ::testing::Values(SolvedCase{"node_fixes", false, 2.5, 1.0, 1.0},
                                           SolvedCase{"node_gap_too_wide", false, 3.5, 0.0, 1.0},
                                           SolvedCase{"root_fixes", true, 2.5, 1.0, 0.25},
                                           SolvedCase{"root_records_only", true, 3.5, 0.0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker keeps the rows of its improved fixing from node to node. Once the
// relaxation's coefficients change (a's coefficient in the row becomes 1/2: the
// optimum moves to a = 0, b = 1, f = 3, y = -3), the kept rows must not serve: at every
// cutoff the worker that built rows before the change fixes what a fresh worker fixes.
class KeptFixingRows : public SolvedImprovedFixing {};

TEST_F(KeptFixingRows, FollowTheRelaxationsCoefficients) {
  MipNode* node = s_->root_node;
  s_->pool->cutoff = 3.5;
  int cut_off = -1, count = -1;
  ASSERT_EQ(rc_node_fixing(&s_->root_node, w_, rel_, &cut_off, &count, nullptr), 0);
  ASSERT_EQ(count, 0);
  auto* lp = reinterpret_cast<QRXmodel*>(rel_->model);
  int row = 0, col = 0;
  double val = 0.5;
  ASSERT_EQ(QRXchgcoeffs(lp, 1, &row, &col, &val), 0);
  ASSERT_EQ(QRXupdatemodel(lp), 0);
  ASSERT_EQ(relsolve_solve_relaxation(node, rel_, nullptr), 0);
  ASSERT_EQ(node->result->lp_status, kNodeLpOptimal);
  ASSERT_NEAR(node->lp_obj, 3.0, 1e-9);
  // The node's own arrays, put back before every call.
  double* lb = const_cast<double*>(node_lower_bounds(node));
  double* ub = const_cast<double*>(node_upper_bounds(node));
  const std::vector<double> lb0(lb, lb + 2), ub0(ub, ub + 2);
  int fixed = 0;
  for (const double cutoff : {3.1, 3.25, 3.5, 4.0, 4.5, 5.0}) {
    s_->pool->cutoff = cutoff;
    std::vector<double> kept[2], fresh[2];
    for (int pass = 0; pass < 2; ++pass) {
      std::copy(lb0.begin(), lb0.end(), lb);
      std::copy(ub0.begin(), ub0.end(), ub);
      WorkerContext* w = w_;
      if (pass == 1) {
        ASSERT_EQ(context_create(s_, 0, &w, nullptr), 0);
      }
      ASSERT_EQ(rc_node_fixing(&s_->root_node, w, rel_, &cut_off, &count, nullptr), 0);
      if (pass == 1) context_free(menv(), &w);
      std::vector<double>* out = pass == 0 ? kept : fresh;
      out[0].assign(lb, lb + 2);
      out[1].assign(ub, ub + 2);
    }
    EXPECT_EQ(kept[0], fresh[0]) << "cutoff " << cutoff;
    EXPECT_EQ(kept[1], fresh[1]) << "cutoff " << cutoff;
    fixed += fresh[0] != lb0 || fresh[1] != ub0;
  }
  std::copy(lb0.begin(), lb0.end(), lb);
  std::copy(ub0.begin(), ub0.end(), ub);
  EXPECT_GT(fixed, 0);
}

// min -a - 9b - 2c, -a + 2b <= 1, 2a + b + c <= 4, 2b - c <= 1, binaries: the LP
// optimum a = b = c = 1 (f = -12) has y = (2, 1, 2), d = (-1, 0, -3). One pass proves
// at most 4 for any column, below the gap 4.5 (cutoff -7.5), and fixes nothing. The
// combination takes the shift -1 of row 1 that a blocks (d = (0, -2, -3), y = (1, 1, 2));
// from there row 3's dual step -2 proves that moving b down costs 2 + 2 x 2 = 6 (b = 0
// leaves at best a = c = 1: objective -3, a true cost of 9), so b is fixed at 1. No
// column was fixed in the first pass: the second runs only because a shift was taken.
class CombinedShift : public StoreTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::Model{{-1, -9, -2},
                              {0, 0, 0},
                              {1, 1, 1},
                              "BBB",
                              {{{-1, 2, 0}, '<', 1}, {{2, 1, 1}, '<', 4}, {{0, 2, -1}, '<', 1}}});
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    MipNode* node = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    ASSERT_EQ(node_create_result(node), 0);
    NodeLpResult* r = node->result;
    node_clear_result(node);
    r->solution = static_cast<double*>(malloc_calloc(menv(), 13, sizeof(double)));
    ASSERT_NE(r->solution, nullptr);
    const double sol[] = {1, 1, 1, 0, 0, 0, -1, 0, -3, 2, 1, 2};  // x, slacks, d, y
    std::memcpy(r->solution, sol, sizeof sol);
    r->rows = 3;
    r->lp_status = kNodeLpOptimal;
    node->lp_obj = -12.0;
    s_->pool->cutoff = -7.5;
  }
  void TearDown() override {
    context_free(menv(), &w_);
    relsolve_free(menv(), &rel_);
    StoreTest::TearDown();
  }
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

TEST_P(CombinedShift, SecondPassFixesWhatNoSingleShiftProves) {
  const int passes = GetParam();
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_PIPUSH", passes), 0);
  int start[] = {0, 2, 5, 7};
  int ind[] = {0, 1, 0, 1, 2, 1, 2};
  double val[] = {-1, 2, 2, 1, 1, 2, -1};
  char sense[] = {'<', '<', '<'};
  double rhs[] = {1, 4, 1};
  const RcRows rows{3, 3, start, ind, val, sense, rhs};
  const double x[] = {1, 1, 1}, lb[] = {0, 0, 0}, ub[] = {1, 1, 1}, d[] = {-1, 0, -3}, y[] = {2, 1, 2};
  double out[3] = {0, 0, 0};
  ASSERT_EQ(rc_improve_reduced_costs(s_, &rows, x, lb, ub, d, y, 0.0, -12.0, 4.5, out, nullptr, nullptr), 0);
  EXPECT_NEAR(out[0], -3.0, 1e-12);
  EXPECT_NEAR(out[1], passes == 1 ? -4.0 : -6.0, 1e-12);
  EXPECT_NEAR(out[2], -4.0, 1e-12);

  int cut_off = -1, count = -1;
  ASSERT_EQ(rc_node_fixing(&s_->root_node, w_, rel_, &cut_off, &count, nullptr), 0);
  EXPECT_EQ(node_lower_bounds(s_->root_node)[1], passes == 1 ? 0.0 : 1.0);
  EXPECT_EQ(count, passes == 1 ? 0 : 1);
  EXPECT_EQ(cut_off, 0);  // b sits at 1 in the LP point
}

INSTANTIATE_TEST_SUITE_P(PiPush, CombinedShift, ::testing::Values(1, 2));

struct DualRowCase {
  const char* name;
  char sense;
  double sign;   // the row is sign * (5 x0 + x1) sense sign * 12
  double y, gap;
  double lb1;    // x1's global lower bound afterwards
};

class DualBoundRows : public RcFixing, public ::testing::WithParamInterface<DualRowCase> {};

// 5 x0 + x1 <= 12 with x0 binary and x1 in [0, 10]: the dual y bounds how far the row
// may fall short of 12, so 5 x0 + x1 >= 12 - gap / (y - 1e-6) and x1 >= that - 5.
TEST_P(DualBoundRows, RowsTightenTheGlobalDomainByTheirDual) {
  const DualRowCase& c = GetParam();
  int start[] = {0, 2};
  int ind[] = {0, 1};
  double val[] = {5 * c.sign, c.sign};
  char sense[] = {c.sense};
  double rhs[] = {12 * c.sign};
  const RcRows rows{5, 1, start, ind, val, sense, rhs};
  const double y[] = {c.y};
  const int tightened = rc_dual_bound_rows(s_, &rows, y, c.gap, nullptr);
  EXPECT_EQ(s_->domain->lb[1], c.lb1);
  EXPECT_EQ(tightened, c.lb1 > 0 ? 1 : 0);
  EXPECT_EQ(s_->domain->lb[0], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DualBoundRows,
    ::testing::Values(
        // 12 - 2.5 / (1 - 1e-6) - 5 = 4.4999975, rounded up.
        DualRowCase{"less_row", '<', 1, 1.0, 2.5, 5},
        DualRowCase{"greater_row_mirrored", '>', -1, -1.0, 2.5, 5},
        DualRowCase{"dual_at_threshold_ignored", '<', 1, 9.999999999999999e-5, 1e-6, 0},
        DualRowCase{"wrong_dual_sign_ignored", '<', 1, -1.0, 2.5, 0},
        DualRowCase{"equality_ignored", '=', 1, 1.0, 2.5, 0},
        DualRowCase{"large_gap_proves_nothing", '<', 1, 1.0, 100.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
