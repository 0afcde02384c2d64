// The relaxation of a MIP state with a convex quadratic constraint, on the disc
// max x + y; x^2 + y^2 <= 2 (x integer in [-2, 2], y free): the QCP relaxation holds the
// constraint and the barrier solves it; outer approximation holds it out and cuts the
// root's point until it meets the constraint. Both bound the root by the continuous
// optimum -2 at (1, 1) (minimisation form). The incumbent gate refuses points beyond
// ten times the tolerance and, under outer approximation, leaves a cut that separates
// the point and holds at every feasible point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/nodecuts.h"
#include "mip/qcprelax.h"
#include "mip/relsolve.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

class QcpRelax : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    double obj[] = {-1, -1}, lb[] = {-2, -1e30}, ub[] = {2, 1e30};
    char vtype[] = {'I', 'C'};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "disc", 2, obj, lb, ub, vtype, nullptr), 0);
    int qr[] = {0, 1}, qc[] = {0, 1};
    double qv[] = {1, 1};
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 2, qr, qc, qv, '<', 2.0, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    s_->miqcp_method = GetParam();
  }
  void TearDown() override {
    relsolve_free(model()->Env, &rel_);
    tree_free_mip_state(model()->Env, &s_);
    QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  SolverModel* model() const { return reinterpret_cast<SolverModel*>(model_); }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  MipState* s_ = nullptr;
  Relaxation* rel_ = nullptr;
};

TEST_P(QcpRelax, RootBoundAndPointMeetTheDisc) {
  ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
  const bool outer = GetParam() == kMiqcpOuter;
  EXPECT_EQ(rel_->model->Data->NumQConstrs, outer ? 0 : 1);
  EXPECT_EQ(rel_->qcp, outer ? 0 : 1);
  MipNode* root = s_->root_node;
  ASSERT_EQ(node_setup_bounds(root, nullptr), 0);
  ASSERT_EQ(relsolve_solve_relaxation(root, rel_, nullptr), 0);
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  EXPECT_NEAR(root->lp_obj, -2.0, 1e-5);
  const double* x = root->result->solution;
  EXPECT_LE(qcprelax_max_violation(s_, x), 1e-6);
  EXPECT_NEAR(x[0], 1.0, 1e-3);
  EXPECT_NEAR(x[1], 1.0, 1e-3);
  // The cuts are the relaxation's only rows.
  if (outer) {
    EXPECT_GT(rel_->model->Data->NumConstrs, 0);
  }
}

struct GateCase {
  const char* name;
  double x, y;
  bool refused;
};

TEST_P(QcpRelax, IncumbentGate) {
  const GateCase cases[] = {
      {"on_the_circle", 1.0, 1.0, false},
      {"within_ten_tolerances", 1.0, 1.000004, false},  // 2 + 8e-6
      {"beyond", 1.0, 1.1, true},                       // 2 + 0.21
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double pt[] = {c.x, c.y};
    const int before = s_->cuts->direct.count;
    bool refused = false;
    ASSERT_EQ(qcprelax_screen_candidate(s_, pt, &refused, nullptr), 0);
    EXPECT_EQ(refused, c.refused);
    if (GetParam() != kMiqcpOuter || !c.refused) continue;
    ASSERT_GT(s_->cuts->direct.count, before);
    const CutRecord* cut = s_->cuts->direct.records[s_->cuts->direct.count - 1];
    auto lhs = [&](double a, double b) {
      double v = 0;
      for (int k = 0; k < cut->len; ++k) v += cut->val[k] * (cut->ind[k] == 0 ? a : b);
      return v;
    };
    ASSERT_EQ(cut->sense, '<');
    EXPECT_GT(lhs(c.x, c.y), cut->rhs);
    // Valid for the model (the pool may strengthen it by x's integrality): on each
    // feasible segment x = -1, 0, 1, |y| <= sqrt(2 - x^2), at its two ends.
    for (const double a : {-1.0, 0.0, 1.0})
      for (const double b : {-std::sqrt(2.0 - a * a), std::sqrt(2.0 - a * a)}) EXPECT_LE(lhs(a, b), cut->rhs + 1e-9);
  }
}

// The root node solved in a parallel round (the first node the workers are dealt):
// the other workers read the pool without a lock, so its outer-approximation cuts wait
// in the node's own list and serve its relaxation as rows it drops afterwards; the
// merge files them. Outside a round they enter the pool at once.
TEST_P(QcpRelax, RootNodeInARoundLeavesThePoolToTheMerge) {
  if (GetParam() != kMiqcpOuter) GTEST_SKIP() << "no cuts on the QCP road";
  ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
  MipNode* root = s_->root_node;
  ASSERT_EQ(node_setup_bounds(root, nullptr), 0);
  const CutPool* pool = s_->cuts;
  const int direct = pool->direct.count, candidates = pool->candidates.count, active = pool->active.count;
  s_->root->sync_flag = 1;
  ASSERT_EQ(relsolve_solve_relaxation(root, rel_, nullptr), 0);
  s_->root->sync_flag = 0;
  ASSERT_EQ(root->result->lp_status, kNodeLpOptimal);
  EXPECT_NEAR(root->lp_obj, -2.0, 1e-5);
  EXPECT_EQ(pool->direct.count, direct);
  EXPECT_EQ(pool->candidates.count, candidates);
  EXPECT_EQ(pool->active.count, active);
  EXPECT_EQ(rel_->model->Data->NumConstrs, 0);  // the node's rows left with it
  ASSERT_NE(root->side_cuts, nullptr);
  const int own = root->side_cuts->count;
  EXPECT_GT(own, 0);
  // The merge: the cuts join the pool.
  ASSERT_EQ(nodecuts_apply(root, nullptr), 0);
  EXPECT_EQ(root->side_cuts, nullptr);
  EXPECT_GT(pool->candidates.count, candidates);
}

INSTANTIATE_TEST_SUITE_P(Roads, QcpRelax, ::testing::Values(0, kMiqcpOuter),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "Qcp" : "Outer"; });

// ---- Parallel search under outer approximation ----

struct Outcome {
  double obj, nodes, iters, work;
  int status;
};

// max c'x over integers in [-10, 10]^n inside two balls sum_j (x_j - a_kj)^2 <= r_k, with
// a free continuous y in the first ball (+ y^2) and 1.5 y in the objective: the outer
// approximation cuts each node's point back into the balls. Seeded; every solve gets a
// fresh model.
Outcome solve_balls(unsigned seed, int threads) {
  constexpr int n = 10;
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  Outcome r{NAN, NAN, NAN, NAN, -1};
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  unsigned state = seed * 2654435761u + 12345u;
  auto next = [&state](double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  std::vector<double> obj(n + 1), lb(n + 1, -10.0), ub(n + 1, 10.0);
  std::vector<char> vtype(n + 1, 'I');
  for (int j = 0; j < n; ++j) obj[static_cast<std::size_t>(j)] = std::round(next(-5.0, 5.0));
  obj[n] = 1.5;
  lb[n] = -1e30;
  ub[n] = 1e30;
  vtype[n] = 'C';
  EXPECT_EQ(QRXnewmodel(env, &m, "balls", n + 1, obj.data(), lb.data(), ub.data(), vtype.data(), nullptr), 0);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  for (int k = 0; k < 2; ++k) {
    // sum_j x_j^2 - 2 a_j x_j <= r - sum_j a_j^2
    std::vector<int> li, qi;
    std::vector<double> lv, qv;
    double rhs = next(20.0, 40.0);
    for (int j = 0; j < n; ++j) {
      const double a = next(-1.5, 1.5);
      li.push_back(j), lv.push_back(-2 * a);
      qi.push_back(j), qv.push_back(1.0);
      rhs -= a * a;
    }
    if (k == 0) qi.push_back(n), qv.push_back(1.0);
    EXPECT_EQ(QRXaddqconstr(m, static_cast<int>(li.size()), li.data(), lv.data(), static_cast<int>(qi.size()),
                            qi.data(), qi.data(), qv.data(), '<', rhs, nullptr),
              0);
  }
  QRXenv* me = QRXgetenv(m);
  EXPECT_EQ(QRXsetintparam(me, "MIQCPMethod", 1), 0);
  EXPECT_EQ(QRXsetintparam(me, "Threads", threads), 0);
  EXPECT_EQ(QRXsetdblparam(me, "MIPGap", 0.0), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  EXPECT_EQ(QRXgetintattr(m, "Status", &r.status), 0);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &r.obj), 0);
  EXPECT_EQ(QRXgetdblattr(m, "NodeCount", &r.nodes), 0);
  EXPECT_EQ(QRXgetdblattr(m, "IterCount", &r.iters), 0);
  EXPECT_EQ(QRXgetdblattr(m, "Work", &r.work), 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
  return r;
}

// Four workers under outer approximation: the cuts of every node reach the pool at the
// merge, in worker order, so two runs explore the same tree; the optimum is the
// one-worker search's.
TEST(OuterApproximationRounds, FourWorkersRepeatTheirSearch) {
  const Outcome one = solve_balls(2, 1);
  const Outcome a = solve_balls(2, 4);
  const Outcome b = solve_balls(2, 4);
  ASSERT_EQ(one.status, QRX_OPTIMAL);
  ASSERT_EQ(a.status, QRX_OPTIMAL);
  EXPECT_GT(a.nodes, 20.0);  // several rounds ran
  EXPECT_NEAR(a.obj, one.obj, 1e-5 * std::max(1.0, std::fabs(one.obj)));
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.iters, b.iters);
  EXPECT_EQ(a.work, b.work);
  EXPECT_EQ(a.obj, b.obj);
}

}  // namespace
