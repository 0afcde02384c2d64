// Infeasible nodes: Farkas proofs of node relaxations learned as conflict rows (and
// nothing learned with QUOR_PAR_INFPROOF 0), optima kept with proofs and propagation on
// and off, the effort rule of the infeasibility cuts, and memory refused inside node
// propagation with its trail and inside the conflict pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_budget.h"
#include "cuts/infeascut.h"
#include "mip/consset.h"
#include "mip/boundstr.h"
#include "mip/context.h"
#include "mip/infeas.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "model/model.h"

namespace {

// ---- Through QRXoptimize ----

// 7 <= 2 (x0 + ... + x5) <= 7.5 over binaries: the relaxation is feasible, every integer
// point fails, and nodes with three columns at 0 have infeasible relaxations. (As one
// equation off its lattice the set-up would prove it infeasible before any node.)
void odd_sum(QRXenv* env, QRXmodel** model) {
  std::vector<double> lb(6, 0.0), ub(6, 1.0), obj{1, 2, 3, 4, 5, 6};
  std::string types(6, 'B');
  ASSERT_EQ(QRXnewmodel(env, model, "odd", 6, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
  std::vector<int> ind{0, 1, 2, 3, 4, 5};
  std::vector<double> val(6, 2.0);
  ASSERT_EQ(QRXaddconstr(*model, 6, ind.data(), val.data(), '>', 7.0, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(*model, 6, ind.data(), val.data(), '<', 7.5, nullptr), 0);
}

double pool_analyses(const MipState* s) {
  if (!s) return 0;
  const MipState* r = tree_root_state(s);
  double total = 0;
  for (int k = 0; r->workers && k < r->workers_created; ++k)
    if (r->workers[k] && r->workers[k]->conflicts) total += r->workers[k]->conflicts->analyses;
  return total;
}

TEST_F(MipTest, InfeasibleNodeRelaxationsTeachConflictRowsUnlessProofsAreOff) {
  for (const int infproof : {-1, 0}) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    odd_sum(env_, &model_);
    QRXenv* e = QRXgetenv(model_);
    // Without node propagation every conflict comes from a relaxation's proof.
    for (const char* p : {"QUOR_PAR_NODEPRE", "Cuts", "Heuristics", "Threads"})
      ASSERT_EQ(QRXsetparam(e, p, p[0] == 'T' ? "1" : "0"), 0) << p;
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_INFPROOF", infproof), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, QRX_INFEASIBLE) << infproof;
    double nodes = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "NodeCount", &nodes), 0);
    EXPECT_GT(nodes, 1.0) << infproof;
    if (infproof == 0) EXPECT_EQ(pool_analyses(state()), 0.0);
    else EXPECT_GT(pool_analyses(state()), 0.0);
  }
}

// p0033 (published optimum 3089) with every cut family off but the infeasibility-proof
// cuts: the learned conflict rows that a dive start's point violates go to the pool,
// those a later dive start's point violates again enter the LP, and the summary names
// them; with the family off too it has no such line.
TEST_F(MipTest, ProofCutsRunAtNodesWithTheOtherFamiliesOff) {
  for (const int level : {2, 0}) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    log_.lines.clear();
    ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/p0033.mps.gz").c_str(), &model_), 0);
    watch();
    QRXenv* e = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    ASSERT_EQ(QRXsetintparam(e, "InfProofCuts", level), 0);
    // Degenerate moves (the dual ones at the root especially) and the improved reduced
    // costs settle p0033 before a dive start meets a learned row: the nodes this test
    // needs come without them.
    ASSERT_EQ(QRXsetintparam(e, "DegenMoves", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_PIPUSH", 0), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    double obj = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL) << level;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 3089, 1e-6) << level;
    int count = 0;
    for (const std::string& l : log_.lines)
      if (l.rfind("  Inf proof: ", 0) == 0) count = std::stoi(l.substr(13));
    if (level == 2) EXPECT_GT(count, 0);
    else EXPECT_EQ(count, 0);
  }
}

struct OptimumCase {
  const char* name;
  int nodepre, infproof;
};
class KeptOptima : public MipTest, public ::testing::WithParamInterface<OptimumCase> {};

// K1 (optimum 23: columns 1 and 2) and C3 (min a + b + c with 5a + 7b + 11c = 47:
// 3 x 11 + 2 x 7, optimum 5).
TEST_P(KeptOptima, FixturesKeepTheirOptima) {
  const OptimumCase& c = GetParam();
  for (int fixture = 0; fixture < 2; ++fixture) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    double want = 23;
    if (fixture == 0) {
      k1();
    } else {
      double obj[] = {1, 1, 1}, a[] = {5, 7, 11}, lb[] = {0, 0, 0}, ub[] = {1e100, 1e100, 1e100}, rhs[] = {47};
      int beg[] = {0, 1, 2}, len[] = {1, 1, 1}, ind[] = {0, 0, 0};
      char sense[] = {'='}, vtype[] = {'I', 'I', 'I'};
      ASSERT_EQ(QRXloadmodel(env_, &model_, "c3", 3, 1, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub,
                             vtype, nullptr, nullptr),
                0);
      want = 5;
    }
    QRXenv* e = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_NODEPRE", c.nodepre), 0);
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_INFPROOF", c.infproof), 0);
    ASSERT_EQ(QRXsetdblparam(e, "Heuristics", 0.0), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    double obj = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL) << c.name << " " << fixture;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, want, 1e-6) << c.name << " " << fixture;
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, KeptOptima,
                         ::testing::Values(OptimumCase{"plain", 0, 0}, OptimumCase{"proofs", 0, -1},
                                           OptimumCase{"propagation", 1, 0}, OptimumCase{"both", 1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The proof push ----

// Rows x2 - x1 <= 0 and x3 + x4 = 1 (binaries); the node lies below the root with
// x0 >= 1 and x1 >= 1, and x2 >= 1 when the case says so. The proof x0 + x1 <= 1.5
// rests on the raised bounds of x0 and x1 (violation 0.5). Adding the first row once
// cancels x1 and brings in x2, which may rest only on a raised bound: with x2 >= 1 the
// row becomes x0 + x2 <= 1.5 (violation still 0.5), else the step is refused.
struct PushCase {
  const char* name;
  bool x2_raised;
  std::vector<double> coef;
  double rhs;
  int steps;
};
class ProofPush : public MipTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(ProofPush, CancelsEntriesOnTightenedBoundsOnly) {
  const PushCase& c = GetParam();
  std::vector<double> lb(5, 0.0), ub(5, 1.0);
  std::string types(5, 'B');
  ASSERT_EQ(QRXnewmodel(env_, &model_, "push", 5, nullptr, lb.data(), ub.data(), types.data(), nullptr), 0);
  int i0[] = {2, 1}, i1[] = {3, 4};
  double v0[] = {1, -1}, v1[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, i0, v0, '<', 0.0, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 2, i1, v1, '=', 1.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  MipNode* root = nullptr;
  MipNode* child = nullptr;
  ASSERT_EQ(node_create_child(s, nullptr, &root), 0);
  ASSERT_EQ(node_create_child(s, root, &child), 0);
  std::vector<int> cols{0, 1};
  if (c.x2_raised) cols.push_back(2);
  const std::vector<double> ones(cols.size(), 1.0);
  const std::string senses(cols.size(), '>');
  ASSERT_EQ(node_add_bound_changes(&child, static_cast<int>(cols.size()), cols.data(), ones.data(), senses.data(), 0,
                                   nullptr),
            0);
  ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
  child->data->keeps_bounds = 1;
  std::vector<double> coef{1, 1, 0, 0, 0};
  double rhs = 1.5;
  int steps = -1;
  ASSERT_EQ(infeas_push_proof(child, coef.data(), &rhs, &steps, nullptr), 0);
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(coef, c.coef);
  EXPECT_DOUBLE_EQ(rhs, c.rhs);
  node_release(menv(), &child);  // the root goes with its last child
  tree_free_mip_state(menv(), &s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProofPush,
                         ::testing::Values(PushCase{"x2_raised", true, {1, 0, 1, 0, 0}, 1.5, 1},
                                           PushCase{"x2_free", false, {1, 1, 0, 0, 0}, 1.5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Infeasibility-cut effort ----

TEST(InfeasCut, EffortFollowsTheGomoryLevel) {
  struct Case {
    int gomory, effort;
  };
  const Case cases[] = {{0, 0}, {-1, 2}, {-2, 2}, {-3, 5}, {1, 1}, {5, 5}, {6, 5}, {7, 6}, {9, 7}};
  for (const Case& c : cases) EXPECT_EQ(infeascut_effort(c.gomory), c.effort) << c.gomory;
}

// ---- Memory refused in node propagation and in the conflict pool ----

// x >= 5 b and x + z - 10 c <= 4 with b = 1, c = 0 at the node: propagation empties the
// box and conflict analysis learns z - 10 c + 5 b <= 4.
class RefusedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_), 0);
    live_ = budget_.live.load();
  }
  void TearDown() override {
    EXPECT_EQ(budget_.live.load(), live_);
    QRXfreeenv(env_);
  }
  // Builds model, state, worker and a root node with b = 1, c = 0.
  void build() {
    double lb[] = {0, 0, 0, 0}, ub[] = {10, 10, 1, 1};
    char types[] = {'C', 'C', 'B', 'B'};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "r", 4, nullptr, lb, ub, types, nullptr), 0);
    int i0[] = {2, 0}, i1[] = {0, 1, 3};
    double v0[] = {5, -1}, v1[] = {1, 1, -10};
    ASSERT_EQ(QRXaddconstr(model_, 2, i0, v0, '<', 0.0, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 3, i1, v1, '<', 4.0, nullptr), 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", 0.0), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    SolverModel* m = reinterpret_cast<SolverModel*>(model_);
    ASSERT_EQ(tree_setup_mip_state(m, nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    ASSERT_EQ(node_create_child(s_, nullptr, &node_), 0);
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->bounds[2] = 1.0;
    node_->data->bounds[4 + 3] = 0.0;
  }
  void release() {
    SolverEnv* env = reinterpret_cast<SolverModel*>(model_)->Env;
    if (node_) node_release(env, &node_);
    context_free(env, &w_);
    tree_free_mip_state(env, &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
  int pool_rows() const { return w_->conflicts && w_->conflicts->store ? consset_row_count(w_->conflicts->store) : 0; }

  testalloc::Budget budget_;
  long live_ = 0;
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  MipState* s_ = nullptr;
  WorkerContext* w_ = nullptr;
  MipNode* node_ = nullptr;
};

TEST_F(RefusedMemory, NodePropagationAnswers10001WithTheNodeBoxIntact) {
  const std::vector<double> box{0, 0, 1, 0, 10, 10, 1, 0};
  bool refused = false, learned = false;
  for (long k = 0; k < 400 && !learned; ++k) {
    build();
    if (HasFatalFailure()) return;
    const long before = budget_.live.load();
    budget_.allowed = k;
    int infeasible = -1, tightened = -1;
    const int rc = boundstr_propagate_node(node_, w_, &infeasible, &tightened, nullptr);
    budget_.allowed = -1;
    ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc=" << rc;
    const std::vector<double> now(node_->data->bounds, node_->data->bounds + 8);
    EXPECT_EQ(now, box) << "k=" << k;
    if (rc != 0) {
      refused = true;
      EXPECT_LE(pool_rows(), 1) << "k=" << k;
    } else {
      EXPECT_EQ(infeasible, 1);
      learned = pool_rows() == 1;
      EXPECT_TRUE(learned) << "k=" << k;
    }
    (void)before;
    release();
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(learned);
}

TEST_F(RefusedMemory, ConflictPoolAnswers10001AndKeepsWholeRows) {
  bool refused = false, done = false;
  for (long k = 0; k < 400 && !done; ++k) {
    build();
    if (HasFatalFailure()) return;
    // One row in the pool first, then a second one under the budget.
    std::vector<double> coef{1, 1, 0, 0};
    int added = 0, infeasible = 0;
    ASSERT_EQ(context_analyze_conflict(w_, node_, coef.data(), 0, nullptr, 1, &added, &infeasible, 15.0, 1.0, nullptr),
              0);
    ASSERT_EQ(pool_rows(), 1);
    coef = {1, 0, 0, -10};
    budget_.allowed = k;
    const int rc =
        context_analyze_conflict(w_, node_, coef.data(), 0, nullptr, 1, &added, &infeasible, 5.0, 1.0, nullptr);
    budget_.allowed = -1;
    ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc=" << rc;
    const int rows = pool_rows();
    EXPECT_TRUE(rows == 1 || rows == 2) << "k=" << k;
    // Whatever the pool holds is a whole row: its entries read back with the rhs.
    for (int q = 0; q < rows; ++q) {
      double rhs = 0;
      int len = 0, tag = 0;
      const int* ind = nullptr;
      const double* val = nullptr;
      consset_get_row(w_->conflicts->store, q, &rhs, &len, &ind, &val, &tag);
      EXPECT_EQ(len, 2) << "k=" << k;
    }
    if (rc != 0) refused = true;
    else done = rows == 2;
    release();
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(done);
}

}  // namespace
