// Moves over the optimal face of a node relaxation: hand-set degenerate vertices whose
// face holds an integral vertex, and searches that must keep their optima.
#include "mip/degen.h"

#include <cmath>
#include <string>
#include <vector>

#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "small_mips.h"
#include "store_fixture.h"

namespace {

using storetest::Model;
using storetest::Row;
using storetest::StoreTest;

// The root relaxation of a state solved from a chosen basis (optimal but degenerate),
// so that the node starts on the vertex the test names.
class DegenNode : public StoreTest {
 protected:
  void TearDown() override {
    if (model_) {
      context_free(menv(), &w_);
      relsolve_free(menv(), &rel_);
    }
    StoreTest::TearDown();
  }
  void solve_from(const Model& m, const std::vector<int>& vbasis, const std::vector<int>& cbasis) {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(m);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    MipNode* node = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    ASSERT_EQ(relsolve_load_node_bounds(node, rel_, nullptr), 0);
    ASSERT_EQ(relsolve_solve_from_basis(rel_, vbasis.data(), cbasis.data(), nullptr), 0);
    rel_->basis_id = node->id;
    ASSERT_EQ(relsolve_solve_relaxation(node, rel_, nullptr), 0);
    ASSERT_EQ(node->result->lp_status, kNodeLpOptimal);
  }
  MipNode* node() const { return s_->root_node; }
  // Largest violation of the model's rows and the node's bounds at the node's point.
  double violation(const Model& m) const {
    const double* x = node()->result->solution;
    double worst = 0.0;
    for (std::size_t j = 0; j < m.obj.size(); ++j)
      worst = std::max({worst, m.lb[j] - x[j], x[j] - m.ub[j]});
    for (const Row& r : m.rows) {
      double act = 0.0;
      for (std::size_t j = 0; j < m.obj.size(); ++j) act += r.a[j] * x[j];
      const double d = act - r.rhs;
      worst = std::max(worst, r.sense == '<' ? d : r.sense == '>' ? -d : std::fabs(d));
    }
    return worst;
  }
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

// Blocks k of min -(a_k + b_k), a_k + b_k <= 1, 2a_k - b_k - y_k <= 0, a and b binary,
// y_k in [0, 1]: the vertex (1/3, 2/3, 0) of a block and its integral vertex (0, 1, 0)
// both reach the optimum -1 (y keeps the domain from rounding a's bound). The start has
// a and b basic, y at its lower bound and every row tight.
Model blocks(int count) {
  const std::size_t n = 3 * static_cast<std::size_t>(count);
  Model m{std::vector<double>(n, -1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), "", {}};
  for (int k = 0; k < count; ++k) {
    const std::size_t a = 3 * static_cast<std::size_t>(k);
    m.obj[a + 2] = 0.0;
    m.types += "BBC";
    std::vector<double> one(n, 0.0), two(n, 0.0);
    one[a] = one[a + 1] = 1.0;
    two[a] = 2.0;
    two[a + 1] = -1.0;
    two[a + 2] = -1.0;
    m.rows.push_back({one, '<', 1.0});
    m.rows.push_back({two, '<', 0.0});
  }
  return m;
}

// The start basis of blocks(count): a and b basic, y at 0, rows tight.
std::vector<int> block_vbasis(int count) {
  std::vector<int> vb;
  for (int k = 0; k < count; ++k) vb.insert(vb.end(), {0, 0, -1});
  return vb;
}

struct MoveCase {
  int blocks;
  int count;
  int frac_after;  // -1: not fixed (light moves pick vertices at random)
};

class DegenMoves : public DegenNode, public ::testing::WithParamInterface<MoveCase> {};

// Directed moves need ten fractional columns; they then push each block to (0, 1), an
// integral optimal vertex, which is offered as a solution. Light moves keep the point
// optimal and feasible wherever they land; a count of 0 does nothing.
TEST_P(DegenMoves, StayOnTheOptimalFace) {
  const MoveCase c = GetParam();
  const Model m = blocks(c.blocks);
  solve_from(m, block_vbasis(c.blocks), std::vector<int>(m.rows.size(), -1));
  ASSERT_EQ(node()->result->frac_count, 2 * c.blocks);
  ASSERT_EQ(degen_moves(node(), w_, rel_, c.count, nullptr), 0);
  const NodeLpResult* r = node()->result;
  if (c.frac_after == 0) {
    // The integral vertex became the incumbent: the node's own bound now cuts it off.
    EXPECT_NEAR(tree_incumbent_objective(s_), -c.blocks, 1e-9);
    const double* inc = tree_incumbent_vector(s_);
    ASSERT_NE(inc, nullptr);
    for (std::size_t j = 0; j < m.obj.size(); ++j) EXPECT_EQ(inc[j], m.types[j] == 'C' ? inc[j] : std::round(inc[j]));
    EXPECT_TRUE(node()->status == NodeStatus::Integral || node()->status == NodeStatus::Cutoff);
    return;
  }
  ASSERT_EQ(r->lp_status, kNodeLpOptimal);
  EXPECT_NEAR(node()->lp_obj, -c.blocks, 1e-9);
  EXPECT_LE(violation(m), 1e-9);
  if (c.frac_after > 0) {
    EXPECT_EQ(r->frac_count, c.frac_after);
    EXPECT_GE(tree_incumbent_objective(s_), 1e100);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, DegenMoves,
                         ::testing::Values(MoveCase{5, 5, 0}, MoveCase{10, 3, 0}, MoveCase{4, 5, 8},
                                           MoveCase{5, 0, 10}, MoveCase{5, -3, -1}),
                         [](const auto& info) {
                           const MoveCase& c = info.param;
                           return std::to_string(c.blocks) + "blocks_" +
                                  (c.count < 0 ? "light" + std::to_string(-c.count) : std::to_string(c.count));
                         });

// Shifting to a bound: min c z - w, z + w <= 1.5, z binary, w in [0, 1], from the basis
// with z basic at 0.5 and the row tight. With c = 0 the row's dual is 0 and z moves to 0
// (the row's slack takes the basis); with c = -0.1 the dual is nonzero and z stays.
class DegenShift : public DegenNode, public ::testing::WithParamInterface<double> {};

TEST_P(DegenShift, OnlyColumnsWhoseRowsHaveZeroDuals) {
  const double c = GetParam();
  const Model m{{c, -1.0}, {0.0, 0.0}, {1.0, 1.0}, "BC", {{{1.0, 1.0}, '<', 1.5}}};
  solve_from(m, {0, -2}, {-1});
  ASSERT_EQ(node()->result->frac_count, 1);
  WorkTimer t{};
  ASSERT_EQ(degen_shift_to_bounds(node(), rel_, &t), 0);
  // Without a swap the work is that of the whole scan, whether or not the slacks were
  // summed: the point's two nonzero columns (2 per entry) and the one candidate's
  // column (7 per entry and 8).
  if (c != 0.0) {
    EXPECT_EQ(t.work, 2.0 * 2 + 7.0 + 8.0);
  }
  const double* x = node()->result->solution;
  EXPECT_NEAR(node()->lp_obj, 0.5 * c - 1.0, 1e-9);
  EXPECT_NEAR(x[0], c == 0.0 ? 0.0 : 0.5, 1e-9);
  EXPECT_NEAR(x[1], 1.0, 1e-9);
  EXPECT_EQ(node()->result->frac_count, c == 0.0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Duals, DegenShift, ::testing::Values(0.0, -0.1));

// Dual moves on the final root LP. Beside a block whose vertex is fractional, binaries
// p, q with continuous u, v in [0, 10]: p - u + v <= 0 and u - v + q <= 0, objective
// -(p + q). The rows sum to p + q <= 0, which no single row shows, so the domain keeps
// p and q open. At the point p = q = u = v = 0 both rows are tight: forcing p and q up
// leaves the direction model infeasible, and its Farkas proof fixes p and q at 0.
TEST_F(DegenNode, DualMovesFixWhatTheAggregatedRowsForce) {
  Model m = blocks(1);
  for (Row& r : m.rows) r.a.resize(7, 0.0);
  m.obj.insert(m.obj.end(), {-1.0, -1.0, 0.0, 0.0});
  m.lb.insert(m.lb.end(), {0.0, 0.0, 0.0, 0.0});
  m.ub.insert(m.ub.end(), {1.0, 1.0, 10.0, 10.0});
  m.types += "BBCC";
  m.rows.push_back({{0, 0, 0, 1, 0, -1, 1}, '<', 0.0});
  m.rows.push_back({{0, 0, 0, 0, 1, 1, -1}, '<', 0.0});
  solve_from(m, {0, 0, -1, -1, -1, -1, -1}, {-1, -1, 0, 0});
  ASSERT_EQ(node()->result->frac_count, 2);
  const GlobalDomain* g = s_->domain;
  ASSERT_EQ(g->ub[3], 1.0);
  ASSERT_EQ(g->ub[4], 1.0);
  ASSERT_EQ(degen_dual_moves(node(), rel_, 5, nullptr), 0);
  EXPECT_EQ(g->ub[3], 0.0);
  EXPECT_EQ(g->ub[4], 0.0);
  // The block's columns stay open: the point's own face keeps them free to move.
  EXPECT_EQ(g->ub[0], 1.0);
  EXPECT_EQ(g->ub[1], 1.0);
  EXPECT_FALSE(boundset_is_infeasible(g));
}

// Away from the root the moves run only on a wide, unmoved face: more than
// 2 (latest root fractional count + 5) fractional columns, an LP objective not above
// the latest root objective, a depth that is a multiple of 10. The root always runs.
TEST_F(DegenNode, NodesAwayFromTheRootRunMovesOnlyWhereDue) {
  const Model m = blocks(5);
  solve_from(m, block_vbasis(5), std::vector<int>(m.rows.size(), -1));
  EXPECT_TRUE(degen_node_due(node()));
  s_->latest_root_frac = 2;
  s_->latest_root_obj = -5.0;
  struct Case {
    int depth, frac;
    double obj;
    bool due;
  };
  const Case cases[] = {{10, 15, -5.0, true},  {20, 15, -6.0, true},      {9, 15, -5.0, false},
                        {10, 14, -5.0, false}, {10, 15, -5.0 + 1e-9, false}, {0, 40, -7.0, true}};
  for (const Case& c : cases) {
    MipNode* child = nullptr;
    ASSERT_EQ(node_create_child(s_, nullptr, &child), 0);
    ASSERT_EQ(node_create_result(child), 0);
    child->data->depth = c.depth;
    child->result->frac_count = c.frac;
    child->lp_obj = c.obj;
    EXPECT_EQ(degen_node_due(child), c.due) << c.depth << " " << c.frac << " " << c.obj;
    node_release(menv(), &child);
  }
}

// Refused allocations end the moves with 10001; with the state, relaxation and context
// freed, every block is back.
TEST_F(DegenNode, AllocationFailures) {
  const Model m = blocks(5);
  const long baseline = budget_.live.load();
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 2000) << "never succeeded";
    solve_from(m, block_vbasis(5), std::vector<int>(m.rows.size(), -1));
    budget_.allowed = k;
    const int rc = degen_moves(node(), w_, rel_, 5, nullptr);
    budget_.allowed = -1;
    if (rc != 0) {
      ASSERT_EQ(rc, 10001) << "k=" << k;
    }
    context_free(menv(), &w_);
    relsolve_free(menv(), &rel_);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
    ASSERT_EQ(budget_.live.load(), baseline) << "k=" << k;
    if (rc == 0) {
      EXPECT_GT(k, 20);  // the moves allocate: some refusals were met
      break;
    }
  }
}

// Searches with the moves off and on (directed) and with the disjoint-children rule
// keep the optima of the small fixtures.
struct Optimum {
  const char* model;
  double value;
};
class DegenOptima : public SmallMips, public ::testing::WithParamInterface<Optimum> {};

TEST_P(DegenOptima, SameOptimum) {
  for (int degen : {0, 5}) {
    for (int disjoint : {0, 1}) {
      build(GetParam().model);
      set_int("Presolve", -1);
      set_int("DegenMoves", degen);
      set_int("QUOR_PAR_DUALDEGENMOVES", degen);
      set_int("QUOR_PAR_DISJOINT", disjoint);
      ASSERT_EQ(QRXoptimize(model_), 0);
      EXPECT_NEAR(dbl("ObjVal"), GetParam().value, 1e-6) << degen << " " << disjoint;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DegenOptima,
                         ::testing::Values(Optimum{"K", 22}, Optimum{"K2", 35}, Optimum{"BP", 2}, Optimum{"M", 7}),
                         [](const auto& info) { return std::string(info.param.model); });

}  // namespace
