// The NLP heuristic through whole solves: a model whose bilinear row multiplies two
// continuous columns reaches its hand-worked optimum with the heuristic on and off; and
// its call at the end of the root.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "heur_fixture.h"
#include "heuristics/heur.h"
#include "heuristics/nlpheur.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "mip/bilinear.h"
#include "mip/tree.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "presolve/mipprep.h"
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

namespace {

// A nonconvex model that presolve reformulates: min -x y + n/2, x + y - n <= 2, x, y
// in [0, 3], n integer in [0, 2]. The heuristic without a relaxation fixes n at 0 (the
// value nearest 0); the local solve of the model kept from before the reformulation
// then finds x = y = 1, objective -1, which the search takes with source 48.
class NlpOriginal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    double obj[] = {0, 0, 0.5}, lb[] = {0, 0, 0}, ub[] = {3, 3, 2};
    char types[] = {'C', 'C', 'I'};
    ASSERT_EQ(QRXnewmodel(env_, &m_, "nlporig", 3, obj, lb, ub, types, nullptr), 0);
    int qr[] = {0}, qc[] = {1}, ind[] = {0, 1, 2};
    double qv[] = {-1}, val[] = {1, 1, -1};
    ASSERT_EQ(QRXaddqpterms(m_, 1, qr, qc, qv), 0);
    ASSERT_EQ(QRXaddconstr(m_, 3, ind, val, QRX_LESS_EQUAL, 2.0, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(m_), 0);
    QRXenv* menv = QRXgetenv(m_);
    ASSERT_EQ(QRXsetintparam(menv, "NonConvex", 2), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Threads", 1), 0);
  }
  void TearDown() override {
    if (s_) tree_free_mip_state(sm()->Env, &s_);
    QRXfreemodel(m_);
    QRXfreeenv(env_);
  }
  SolverModel* sm() const { return reinterpret_cast<SolverModel*>(m_); }
  // Presolves the model (no reductions) and sets up the search over the result.
  void presolve_and_setup(int nlpheur) {
    QRXenv* menv = QRXgetenv(m_);
    ASSERT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(menv, "NLPHeur", nlpheur), 0);
    int status = 0;
    ASSERT_EQ(mipprep_presolve(sm(), 0, nullptr, nullptr, &status), 0);
    SolverModel* pm = sm()->Presolved;
    ASSERT_NE(pm, nullptr);
    ASSERT_GT(pm->Data->NumBilinear, 0);
    ASSERT_EQ(tree_setup_mip_state(pm, nullptr, 0, 0, &s_, nullptr), 0);
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->keeps_bounds = 1;
  }
  QRXenv* env_ = nullptr;
  QRXmodel* m_ = nullptr;
  MipState* s_ = nullptr;
  MipNode* node_ = nullptr;
};

TEST_F(NlpOriginal, LocalSolveOfTheOriginalGivesSource48) {
  presolve_and_setup(1);
  const SolverModel* orig = sm()->Presolved->MipPresolveCopy;
  ASSERT_NE(orig, nullptr);
  // The kept model is the quadratic one, its columns the reformulated model's first.
  EXPECT_EQ(orig->Data->NumBilinear, 0);
  EXPECT_GT(orig->Data->NumQNZs, 0);
  EXPECT_LT(orig->Data->NumVars, sm()->Presolved->Data->NumVars);
  double stats[kHeurSourceCount + 20] = {};
  double best = 0;
  ASSERT_EQ(nlpheur_heuristic(node_, nullptr, stats, &best, nullptr), 0);
  EXPECT_EQ(stats[kHeurStatNlpMark], 1.0);
  ASSERT_NE(s_->pool, nullptr);
  ASSERT_GT(s_->pool->count, 0);
  EXPECT_EQ(s_->pool->entries[0].source, kHeurNlp);
  EXPECT_NEAR(s_->pool->entries[0].obj, -1.0, 1e-5);
  EXPECT_NEAR(best, -1.0, 1e-5);
}

TEST_F(NlpOriginal, NothingKeptWithoutTheHeuristic) {
  presolve_and_setup(0);
  EXPECT_EQ(sm()->Presolved->MipPresolveCopy, nullptr);
}
// The whole solve with the road in place reaches the optimum: n = 2 lets x = y = 2,
// -4 + 1 = -3, better than n = 1 (-2.25 + 0.5) or n = 0 (-1).
TEST_F(NlpOriginal, WholeSolveReachesTheOptimum) {
  QRXenv* menv = QRXgetenv(m_);
  ASSERT_EQ(QRXsetdblparam(menv, "MIPGap", 1e-6), 0);
  ASSERT_EQ(QRXoptimize(m_), 0) << QRXgeterrormsg(menv);
  int status = 0;
  double v = 0;
  ASSERT_EQ(QRXgetintattr(m_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  ASSERT_EQ(QRXgetdblattr(m_, "ObjVal", &v), 0);
  EXPECT_NEAR(v, -3.0, 1e-4);
}

}  // namespace
