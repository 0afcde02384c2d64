// The piecewise-linear objective as a MIP ("convertpw") and the extended model of a
// multi-scenario model ("scenario"), against optima worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

using Env = testenv::QuietEnv;

int iattr(QRXmodel* m, const char* name) {
  int v = -7;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

double optimum(QRXmodel* m) {
  EXPECT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr(m, "Status"), QRX_OPTIMAL);
  double v = 0;
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
  return v;
}

QRXmodel* one_pwl(QRXenv* env, double ub, int sense, std::vector<double> x, std::vector<double> y) {
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &m, "pwl", 1, nullptr, nullptr, &ub, nullptr, nullptr), 0);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", sense), 0);
  EXPECT_EQ(QRXsetpwlobj(m, 0, static_cast<int>(x.size()), x.data(), y.data()), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(ConvertPwl, ConvexTermBecomesSegmentColumns) {
  Env e;
  // max g, g through (0, 0), (1, 2), (3, 3) on [0, 3]: concave, so convex to minimise
  // -g; the best is g(3) = 3 with both segments full.
  QRXmodel* m = one_pwl(e.env, 3, -1, {0, 1, 3}, {0, 2, 3});
  QRXmodel* c = nullptr;
  ASSERT_EQ(QRXresultmodel(m, "convertpw", &c), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(iattr(c, "NumVars"), 3);
  EXPECT_EQ(iattr(c, "NumConstrs"), 1);
  EXPECT_EQ(iattr(c, "NumIntVars"), 0);
  EXPECT_EQ(iattr(c, "NumPWLObjVars"), 0);
  char sense = 0;
  ASSERT_EQ(QRXgetcharattrelement(c, "Sense", 0, &sense), 0);
  EXPECT_EQ(sense, '=');
  EXPECT_NEAR(optimum(c), 3.0, 1e-9);
  double x = 0;
  ASSERT_EQ(QRXgetdblattrelement(c, "X", 0, &x), 0);
  EXPECT_NEAR(x, 3.0, 1e-9);
  QRXfreemodel(c);
  QRXfreemodel(m);
}

TEST(ConvertPwl, LongPieceOfANonconvexTermGetsAnExtraBinaryAndSos) {
  Env e;
  // min f, f through (0, 0), (1, 1), (2e6 + 1, -1): the slope falls, so the pieces
  // need binaries; the least value is -1 at the right end, reached only when the
  // first piece is full (f pays 1) and the long piece is full (it pays -2).
  QRXmodel* m = one_pwl(e.env, 2e6 + 1, 1, {0, 1, 2e6 + 1}, {0, 1, -1});
  QRXmodel* c = nullptr;
  ASSERT_EQ(QRXresultmodel(m, "convertpw", &c), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(c, nullptr);
  // x, the first piece, the long segment, its extra binary and the breakpoint binary.
  EXPECT_EQ(iattr(c, "NumVars"), 5);
  EXPECT_EQ(iattr(c, "NumBinVars"), 2);
  EXPECT_EQ(iattr(c, "NumSOS"), 1);
  EXPECT_EQ(iattr(c, "NumConstrs"), 3);
  EXPECT_NEAR(optimum(c), -1.0, 1e-6);
  double x = 0;
  ASSERT_EQ(QRXgetdblattrelement(c, "X", 0, &x), 0);
  EXPECT_NEAR(x, 2e6 + 1, 1e-3);
  QRXfreemodel(c);
  QRXfreemodel(m);

  // Without a piecewise-linear objective nothing is made.
  ASSERT_EQ(QRXnewmodel(e.env, &m, "plain", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  c = reinterpret_cast<QRXmodel*>(&e);
  ASSERT_EQ(QRXresultmodel(m, "convertpw", &c), 0);
  EXPECT_EQ(c, nullptr);
  QRXfreemodel(m);
}

TEST(ResultModelScenario, ExtendedModelOfAMultiScenarioModel) {
  Env e;
  // max 3x + 5y; x <= 4; 2y <= 12; 3x + 2y <= 18, scenario 1 with the third row at 12.
  QRXmodel* m = nullptr;
  double obj[] = {3, 5};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "lp1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  QRXsetintattr(m, "ModelSense", -1);
  int i0[] = {0}, i1[] = {1}, i2[] = {0, 1};
  double v0[] = {1}, v1[] = {2}, v2[] = {3, 2};
  QRXaddconstr(m, 1, i0, v0, '<', 4, "r0");
  QRXaddconstr(m, 1, i1, v1, '<', 12, "r1");
  QRXaddconstr(m, 2, i2, v2, '<', 18, "r2");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  QRXmodel* r = reinterpret_cast<QRXmodel*>(&e);
  EXPECT_EQ(QRXresultmodel(m, "scenario", &r), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(r, nullptr);
  EXPECT_STREQ(QRXgetmerrormsg(m), "Model is not a multi-scenario model");
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", 1), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 2, 12.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXresultmodel(m, "scenario", &r), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(r, nullptr);
  // The extended model holds more than the base model's columns.
  EXPECT_GT(iattr(r, "NumVars"), 2);
  QRXfreemodel(r);
  QRXfreemodel(m);
}

}  // namespace
