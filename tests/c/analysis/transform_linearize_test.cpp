// The automatic modes of the quadratic objective linearization: the choice between one
// column per product and one per binary factor, and the products that stop it, with
// optima worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/transform_linearize.h"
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

// min sum_i sum_j -b_i y_j over 10 binaries b and 10 columns y in [0, 1], with
// sum y <= 3: 100 products, few rows, so the compact form (one column per binary
// factor) is the smaller. The optimum puts every b at 1 and y at its cap: -10 * 3.
QRXmodel* dense_products(QRXenv* env) {
  constexpr int kB = 10;
  QRXmodel* m = nullptr;
  std::vector<double> ub(2 * kB, 1.0);
  std::vector<char> vt(2 * kB, 'C');
  for (int i = 0; i < kB; ++i) vt[i] = 'B';
  EXPECT_EQ(QRXnewmodel(env, &m, "dense", 2 * kB, nullptr, nullptr, ub.data(), vt.data(), nullptr), 0);
  std::vector<int> qi, qj, ind;
  std::vector<double> qv, one(kB, 1.0);
  for (int i = 0; i < kB; ++i) {
    ind.push_back(kB + i);
    for (int j = 0; j < kB; ++j) {
      qi.push_back(i);
      qj.push_back(kB + j);
      qv.push_back(-1.0);
    }
  }
  EXPECT_EQ(QRXaddqpterms(m, static_cast<int>(qv.size()), qi.data(), qj.data(), qv.data()), 0);
  EXPECT_EQ(QRXaddconstr(m, kB, ind.data(), one.data(), '<', 3.0, nullptr), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(LinearizeAuto, ManyProductsOverFewFactorsTakeTheCompactForm) {
  Env e;
  QRXmodel* m = dense_products(e.env);
  // -1 finds the objective nonconvex by its test, -2 takes it so: both choose the form
  // with one column and one row per binary factor (10), where mode 1 makes 100.
  for (const int mode : {kLinearizeAutoTested, kLinearizeAutoForced, kLinearizePerTerm}) {
    QRXmodel* lin = nullptr;
    ASSERT_EQ(transform_linearize_qobj(m, &lin, mode), 0) << mode;
    ASSERT_NE(lin, nullptr) << mode;
    const int added = mode == kLinearizePerTerm ? 100 : 10;
    EXPECT_EQ(iattr(lin, "NumVars"), 20 + added) << mode;
    EXPECT_EQ(iattr(lin, "NumConstrs"), 1 + added) << mode;
    EXPECT_EQ(iattr(lin, "NumQNZs"), 0) << mode;
    EXPECT_NEAR(optimum(lin), -30.0, 1e-6) << mode;
    QRXfreemodel(lin);
  }
  QRXfreemodel(m);
}

TEST(LinearizeAuto, SmallModelsTakeOneColumnPerProductAndTwoNonBinariesStopTheTestedMode) {
  Env e;
  // min x y - 2 b y with b binary, x, y in [0, 2] and x + y >= 1: one product of two
  // non-binaries. Mode -1 stops at it; mode -2 linearizes b y alone and keeps x y.
  QRXmodel* m = nullptr;
  double ub[] = {1, 2, 2};
  char vt[] = {'B', 'C', 'C'};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "mixed", 3, nullptr, nullptr, ub, vt, nullptr), 0);
  int qi[] = {1, 0}, qj[] = {2, 2};
  double qv[] = {1, -2};
  ASSERT_EQ(QRXaddqpterms(m, 2, qi, qj, qv), 0);
  int ind[] = {1, 2};
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, one, '>', 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  QRXmodel* lin = reinterpret_cast<QRXmodel*>(&e);
  ASSERT_EQ(transform_linearize_qobj(m, &lin, kLinearizeAutoTested), 0);
  EXPECT_EQ(lin, nullptr);
  ASSERT_EQ(transform_linearize_qobj(m, &lin, kLinearizeAutoForced), 0);
  ASSERT_NE(lin, nullptr);
  EXPECT_EQ(iattr(lin, "NumVars"), 4);
  EXPECT_EQ(iattr(lin, "NumQNZs"), 1);  // x y, stored once
  QRXfreemodel(lin);
  QRXfreemodel(m);
}

// min -6x + b + 4x^2 + 4bx + 5b^2 with b binary and x in [-101, 9]: the square of the
// non-binary x stays quadratic beside the linearized b x (it was once dropped, and the
// linearized model put x at 9 for 270). The optimum is b = 0, x = 3/4: -2.25.
TEST(LinearizePerTerm, SquaresOfNonBinariesStayQuadratic) {
  Env e;
  QRXmodel* m = nullptr;
  double lb[] = {0, -101}, ub[] = {1, 9}, obj[] = {1, -6};
  char vt[] = {'B', 'C'};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "square", 2, obj, lb, ub, vt, nullptr), 0);
  int qi[] = {1, 0, 0}, qj[] = {1, 1, 0};
  double qv[] = {4, 4, 5};
  ASSERT_EQ(QRXaddqpterms(m, 3, qi, qj, qv), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  for (const int mode : {kLinearizePerTerm, kLinearizeCompact}) {
    QRXmodel* lin = nullptr;
    ASSERT_EQ(transform_linearize_qobj(m, &lin, mode), 0) << mode;
    ASSERT_NE(lin, nullptr) << mode;
    EXPECT_EQ(iattr(lin, "NumQNZs"), 1) << mode;  // x^2
    EXPECT_NEAR(optimum(lin), -2.25, 1e-6) << mode;
    QRXfreemodel(lin);
  }
  QRXfreemodel(m);
}

}  // namespace
