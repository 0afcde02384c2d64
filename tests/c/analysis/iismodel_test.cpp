// The IIS model and the ".ilp" file that holds it, on small infeasible models whose
// IIS is worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"
#include "scratch_files.h"

namespace {

using Env = testenv::QuietEnv;

int iattr(QRXmodel* m, const char* name) {
  int v = -7;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

std::vector<double> varray(QRXmodel* m, const char* name) {
  std::vector<double> v(static_cast<std::size_t>(iattr(m, "NumVars")));
  if (!v.empty()) {
    EXPECT_EQ(QRXgetdblattrarray(m, name, 0, static_cast<int>(v.size()), v.data()), 0) << name;
  }
  return v;
}

// x, y in [0, 2]; c0: x + y >= 5; c1: x - y <= 1. The IIS is c0 with both upper bounds.
QRXmodel* inf2(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[] = {1, 1}, ub[] = {2, 2};
  EXPECT_EQ(QRXnewmodel(env, &m, "inf2", 2, obj, nullptr, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double v0[] = {1, 1}, v1[] = {1, -1};
  QRXaddconstr(m, 2, ind, v0, '>', 5, "c0");
  QRXaddconstr(m, 2, ind, v1, '<', 1, "c1");
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(IisModel, KeepsTheIisRowBoundsAndVariables) {
  Env e;
  QRXmodel* m = inf2(e.env);
  ASSERT_EQ(QRXcomputeIIS(m), 0) << QRXgetmerrormsg(m);
  QRXmodel* iis = nullptr;
  ASSERT_EQ(QRXiismodel(m, &iis), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(iis, nullptr);
  EXPECT_EQ(iattr(iis, "NumVars"), 2);
  EXPECT_EQ(iattr(iis, "NumConstrs"), 1);
  EXPECT_EQ(varray(iis, "UB"), (std::vector<double>{2, 2}));
  EXPECT_EQ(varray(iis, "LB"), (std::vector<double>{-1e100, -1e100}));
  EXPECT_EQ(varray(iis, "Obj"), (std::vector<double>{0, 0}));
  ASSERT_EQ(QRXoptimize(iis), 0) << QRXgetmerrormsg(iis);
  EXPECT_EQ(iattr(iis, "Status"), QRX_INFEASIBLE);
  QRXfreemodel(iis);
  // The source is left as it was.
  EXPECT_EQ(iattr(m, "NumConstrs"), 2);
  EXPECT_EQ(varray(m, "LB"), (std::vector<double>{0, 0}));
  QRXfreemodel(m);
}

// x >= 2 and x <= 1 as bounds of an integer x, a binary b and a row over b alone: the
// row and b leave, and z with the row only it used.
TEST(IisModel, ConstraintsOutsideTheIisLeaveWithTheVariablesOnlyTheyUse) {
  Env e;
  QRXmodel* m = nullptr;
  double lb[] = {2, 0, 0}, ub[] = {1, 1, 5};
  char vt[] = {'I', 'B', 'I'};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "bnd", 3, nullptr, lb, ub, vt, nullptr), 0);
  int i0[] = {1}, i1[] = {0, 2};
  double v0[] = {1}, v1[] = {1, 1};
  QRXaddconstr(m, 1, i0, v0, '<', 1, "onlyb");
  QRXaddconstr(m, 2, i1, v1, '<', 10, "xz");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXcomputeIIS(m), 0) << QRXgetmerrormsg(m);
  QRXmodel* iis = nullptr;
  ASSERT_EQ(QRXiismodel(m, &iis), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(iis, nullptr);
  EXPECT_EQ(iattr(iis, "NumConstrs"), 0);
  ASSERT_EQ(iattr(iis, "NumVars"), 1);
  EXPECT_EQ(varray(iis, "LB"), (std::vector<double>{2}));
  EXPECT_EQ(varray(iis, "UB"), (std::vector<double>{1}));
  QRXfreemodel(iis);
  QRXfreemodel(m);
}

TEST(IisModel, RefusalsLeaveTheOutputNull) {
  Env e;
  QRXmodel* m = inf2(e.env);
  QRXmodel* iis = reinterpret_cast<QRXmodel*>(&e);
  // Infeasible but no IIS computed yet.
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(QRXiismodel(m, &iis), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(iis, nullptr);
  EXPECT_STREQ(QRXgetmerrormsg(m), "No IIS available for current model");
  EXPECT_EQ(QRXiismodel(m, nullptr), QRX_ERROR_INVALID_ARGUMENT);
  // An optimal model has none.
  double rhs = 3;
  ASSERT_EQ(QRXsetdblattrelement(m, "RHS", 0, rhs), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(iattr(m, "Status"), QRX_OPTIMAL);
  iis = reinterpret_cast<QRXmodel*>(&e);
  EXPECT_EQ(QRXiismodel(m, &iis), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(iis, nullptr);
  EXPECT_STREQ(QRXgetmerrormsg(m), "No IIS available for current model");
  QRXfreemodel(m);
}

TEST(IisModel, ResultFileWritesTheIisThatReadsBack) {
  testfiles::ScratchDir dir;
  Env e;
  QRXmodel* m = inf2(e.env);
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetstrparam(menv, "ResultFile", "inf2.ilp"), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(iattr(m, "Status"), QRX_INFEASIBLE);
  QRXmodel* back = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "inf2.ilp", &back), 0) << QRXgeterrormsg(e.env);
  EXPECT_EQ(iattr(back, "NumConstrs"), 1);
  EXPECT_EQ(iattr(back, "NumVars"), 2);
  QRXfreemodel(back);
  QRXfreemodel(m);
}

}  // namespace
