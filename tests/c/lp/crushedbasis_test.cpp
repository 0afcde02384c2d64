// The crushed-basis start of a cold primal run: a crash that leaves a row out of reach
// (x1 + x2 >= 5 with both columns unbounded above, which neither the bound moves nor
// the triangular part of the crash can cover) is replaced by the basis of a feasibility
// solve of the presolved LP, unless presolve, its rounds or its dual reductions are off
// or PreCrush is set. Then the primal simplex with presolve on agrees with the known
// optima of netlib models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lp_support.h"
#include "netlib_optima.h"
#include "simplex/primini.h"

namespace {

struct Setting {
  const char* label;
  const char* param;
  int value;
  bool crushed;  // the start comes from the presolved model
};
const Setting kSettings[] = {
    {"defaults", "Presolve", -1, true},   {"Presolve0", "Presolve", 0, false},
    {"PrePasses0", "PrePasses", 0, false}, {"DualReductions0", "DualReductions", 0, false},
    {"PreCrush1", "PreCrush", 1, false},
};

class CrushedBasis : public lptest::LpTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(CrushedBasis, ReplacesACrashThatCannotReachARow) {
  const Setting& s = GetParam();
  lptest::Lp lp;
  lp.obj = {1, 2};
  lp.lb = {0, 0};
  lp.ub = {1e30, 1e30};
  lp.rows = {{1, 1}, {1, -1}};
  lp.senses = {'>', '<'};
  lp.rhs = {5, 3};
  load(lp);
  ASSERT_EQ(QRXsetintparam(model_->Env, s.param, s.value), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Method", 0), 0);
  double work = 0;
  ASSERT_EQ(lpini_build_work(model_, 0, &work), 0);
  ASSERT_EQ(primini_warm_start<double>(model_, nullptr, &work), 0);
  const SimplexWork& w = *work_model_simplex(model_);
  EXPECT_EQ(w.Status, 1);
  if (s.crushed) {
    EXPECT_GE(w.PriorIters, 1.0);
    EXPECT_EQ(w.Factor->SlackBasis, 0);
    // The basis reaches every row: x1 basic carries row 0 to its right-hand side.
    EXPECT_GE(w.VarStatus[0], 0);
  } else {
    EXPECT_EQ(w.PriorIters, 0.0);
  }
  // Either start ends at the optimum x = (4, 1), objective 6.
  ASSERT_EQ(QRXoptimize(model_), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 6.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Settings, CrushedBasis, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.label); });

class PrimalWithPresolve : public ::testing::TestWithParam<testdata::Known> {};

TEST_P(PrimalWithPresolve, ReachesTheKnownOptimum) {
  const testdata::Known& k = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  const std::string path = std::string(QRX_TEST_DATA_DIR) + "/netlib/" + k.name + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(env, path.c_str(), &m), 0);
  QRXsetintparam(QRXgetenv(m), "Method", 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  int status = 0;
  double obj = 0;
  QRXgetintattr(m, "Status", &status);
  QRXgetdblattr(m, "ObjVal", &obj);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_NEAR(obj, k.optimum, 1e-6 * (1 + std::fabs(k.optimum)));
  QRXfreemodel(m);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Netlib, PrimalWithPresolve, ::testing::ValuesIn(testdata::netlib_optima()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
