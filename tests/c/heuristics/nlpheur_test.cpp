// The NLP heuristic through whole solves: a model whose bilinear row multiplies two
// continuous columns reaches its hand-worked optimum with the heuristic on and off.
#include <gtest/gtest.h>

#include <string>

#include "mip/bilinear.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

// max x + y - n/4, x y <= n, x, y in [0, 3], n integer in [0, 3]: for each n the best is
// x = 3, y = n/3, so 3 + n/3 - n/4 grows with n: 3.25 at n = 3.
TEST(NlpHeur, OnAndOffReachTheSameOptimum) {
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
    EXPECT_NEAR(v, 3.25, 1e-4) << "NLPHeur " << on;
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
}

}  // namespace
