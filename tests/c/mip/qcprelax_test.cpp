// The relaxation of a MIP state with a convex quadratic constraint, on the disc
// max x + y; x^2 + y^2 <= 2 (x integer in [-2, 2], y free): the QCP relaxation holds the
// constraint and the barrier solves it; outer approximation holds it out and cuts the
// root's point until it meets the constraint. Both bound the root by the continuous
// optimum -2 at (1, 1) (minimisation form). The incumbent gate refuses points beyond
// ten times the tolerance and, under outer approximation, leaves a cut that separates
// the point and holds at every feasible point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/qcprelax.h"
#include "mip/relsolve.h"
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

INSTANTIATE_TEST_SUITE_P(Roads, QcpRelax, ::testing::Values(0, kMiqcpOuter),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "Qcp" : "Outer"; });

}  // namespace
