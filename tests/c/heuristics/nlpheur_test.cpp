// The NLP heuristic through whole solves: a model whose bilinear row multiplies two
// continuous columns reaches its hand-worked optimum with the heuristic on and off; and
// its call at the end of the root.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "heur_fixture.h"
#include "heuristics/heur.h"
#include "mip/bilinear.h"
#include "mip/tree.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

// max x + y - n/4, x y <= n, x, y in [0, 3], n integer in [0, 3]: for each n the best is
// x = 3, y = n/3, so 3 + n/3 - n/4 grows with n: 3.25 at n = 3. With sos, also a + 2b
// for a, b in [0, 1] under an SOS1 over (a, b): b = 1 adds 2.
TEST(NlpHeur, OnAndOffReachTheSameOptimum) {
  for (int sos : {0, 1})
  for (int on : {0, 1}) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    QRXmodel* m = nullptr;
    double obj[] = {1, 1, -0.25}, lb[] = {0, 0, 0}, ub[] = {3, 3, 3};
    std::string types = "CCI";
    ASSERT_EQ(QRXnewmodel(env, &m, "nlp", 3, obj, lb, ub, types.data(), nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    auto* sm = reinterpret_cast<SolverModel*>(m);
    int ind[] = {2};
    double val[] = {-1};
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 1, ind, val, 0, 1, '<', 1.0, 0.0, nullptr, 0), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    if (sos) {
      double aobj[] = {1, 2}, alb[] = {0, 0}, aub[] = {1, 1};
      ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, aobj, alb, aub, nullptr, nullptr), 0);
      int types[] = {QRX_SOS_TYPE1}, beg[] = {0}, members[] = {3, 4};
      double weights[] = {1, 2};
      ASSERT_EQ(QRXaddsos(m, 1, 2, types, beg, members, weights), 0);
      ASSERT_EQ(QRXupdatemodel(m), 0);
    }
    ASSERT_EQ(bilinear_add_linearizations(sm, nullptr), 0);
    QRXenv* menv = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(menv, "NLPHeur", on), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(QRXsetdblparam(menv, "MIPGap", 1e-6), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(menv);
    int status = 0;
    double v = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << "NLPHeur " << on;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 3.25 + 2 * sos, 1e-4) << "NLPHeur " << on << " sos " << sos;
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
}

}  // namespace

namespace {

// The root's final call for a relaxation without a usable bound: on a bilinear model the
// NLP heuristic runs there once (its mark moves off 0), and not with NLPHeur 0 or on a
// call that is not the final one.
class NlpRootCall : public heurtest::HeurTest {
 protected:
  void setup_bilinear(int nlpheur) {
    load(storetest::Model{{1, 1, -0.25}, {0, 0, 0}, {3, 3, 3}, "CCI", {}, QRX_MAXIMIZE});
    auto* sm = model();
    int ind[] = {2};
    double val[] = {-1};
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 1, ind, val, 0, 1, '<', 1.0, 0.0, nullptr, 0), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(bilinear_add_linearizations(sm, nullptr), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "NLPHeur", nlpheur), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->keeps_bounds = 1;
    node_->status = NodeStatus::Postponed;
  }
  double mark() const { return tree_root_state(s_)->stats[kHeurStatNlpMark]; }
};

TEST_F(NlpRootCall, RunsOnceAtTheFinalRootCall) {
  setup_bilinear(1);
  ASSERT_EQ(heur_dispatch_node(node_, nullptr, 0, nullptr), 0);
  EXPECT_EQ(mark(), 0.0);
  ASSERT_EQ(heur_dispatch_node(node_, nullptr, 1, nullptr), 0);
  const double after = mark();
  EXPECT_NE(after, 0.0);
  ASSERT_EQ(heur_dispatch_node(node_, nullptr, 1, nullptr), 0);
  EXPECT_EQ(mark(), after);
}

TEST_F(NlpRootCall, OffWithNlpHeurZero) {
  setup_bilinear(0);
  ASSERT_EQ(heur_dispatch_node(node_, nullptr, 1, nullptr), 0);
  EXPECT_EQ(mark(), 0.0);
}

}  // namespace
