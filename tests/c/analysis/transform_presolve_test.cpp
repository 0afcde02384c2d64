// The presolved and the linearized model, checked against optima and rows worked out
// by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_lines.h"
#include "quiet_env.h"
#include "quorix_c.h"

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

std::string model_name(QRXmodel* m) {
  char* s = nullptr;
  EXPECT_EQ(QRXgetstrattr(m, "ModelName", &s), 0);
  return s ? s : "";
}

QRXmodel* three_rows(QRXenv* env, const char* name, double rhs[3], char sense) {
  QRXmodel* m = nullptr;
  double obj[] = {1, 1, 1};
  EXPECT_EQ(QRXnewmodel(env, &m, name, 3, obj, nullptr, nullptr, nullptr, nullptr), 0);
  int ind[] = {0, 1, 2};
  double r0[] = {1, 2, 3}, r1[] = {3, 1, 2}, r2[] = {2, 3, 1};
  QRXaddconstr(m, 3, ind, r0, sense, rhs[0], nullptr);
  QRXaddconstr(m, 3, ind, r1, sense, rhs[1], nullptr);
  QRXaddconstr(m, 3, ind, r2, sense, rhs[2], nullptr);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(PresolvedModel, CopyOfThePresolvedModelOrTheOutcomeOfPresolve) {
  Env e;
  testlog::LogLines log;
  // P3: min x + y + z over three rows >= 6, each with coefficients 1, 2, 3 in turn;
  // the sum of the rows gives 6(x + y + z) >= 18, met at (1, 1, 1): optimum 3.
  double six[] = {6, 6, 6};
  QRXmodel* p3 = three_rows(e.env, "p3", six, '>');
  QRXenv* penv = QRXgetenv(p3);
  ASSERT_EQ(QRXsetintparam(penv, "Presolve", -1), 0);
  QRXmodel* pre = nullptr;
  ASSERT_EQ(QRXpresolvemodel(p3, &pre), 0) << QRXgetmerrormsg(p3);
  ASSERT_NE(pre, nullptr);
  EXPECT_EQ(model_name(pre), "p3_pre");
  ASSERT_EQ(QRXoptimize(pre), 0);
  ASSERT_EQ(iattr(pre, "Status"), QRX_OPTIMAL);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(pre, "ObjVal", &v), 0);
  EXPECT_NEAR(v, 3.0, 1e-9);
  QRXfreemodel(pre);
  // The result was dropped: a second call presolves again.
  pre = nullptr;
  ASSERT_EQ(QRXpresolvemodel(p3, &pre), 0) << QRXgetmerrormsg(p3);
  ASSERT_NE(pre, nullptr);
  EXPECT_EQ(model_name(pre), "p3_pre");
  QRXfreemodel(pre);
  EXPECT_EQ(QRXpresolvemodel(p3, nullptr), QRX_ERROR_INVALID_ARGUMENT);
  QRXfreemodel(p3);

  // INF2: x, y in [0, 2]; x + y >= 5; x - y <= 1.
  QRXmodel* inf = nullptr;
  double ub[] = {2, 2};
  ASSERT_EQ(QRXnewmodel(e.env, &inf, "inf2", 2, nullptr, nullptr, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double v0[] = {1, 1}, v1[] = {1, -1};
  QRXaddconstr(inf, 2, ind, v0, '>', 5, nullptr);
  QRXaddconstr(inf, 2, ind, v1, '<', 1, nullptr);
  ASSERT_EQ(QRXupdatemodel(inf), 0);
  QRXenv* ienv = QRXgetenv(inf);
  ASSERT_EQ(QRXsetlogcallbackfunc(inf, testlog::LogLines::callback, &log), 0);
  QRXsetintparam(ienv, "OutputFlag", 1);
  QRXsetintparam(ienv, "Presolve", -1);
  pre = reinterpret_cast<QRXmodel*>(&e);
  ASSERT_EQ(QRXpresolvemodel(inf, &pre), 0) << QRXgetmerrormsg(inf);
  EXPECT_EQ(pre, nullptr);
  EXPECT_TRUE(log.has("Model is infeasible"));
  QRXfreemodel(inf);

  // min x + y; x >= 1; y >= 2 as rows: presolve decides everything.
  QRXmodel* all = nullptr;
  double obj[] = {1, 1};
  ASSERT_EQ(QRXnewmodel(e.env, &all, "all", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  double one[] = {1};
  QRXaddconstr(all, 1, ind, one, '>', 1, nullptr);
  QRXaddconstr(all, 1, ind + 1, one, '>', 2, nullptr);
  ASSERT_EQ(QRXupdatemodel(all), 0);
  QRXsetintparam(QRXgetenv(all), "Presolve", -1);
  ASSERT_EQ(QRXpresolvemodel(all, &pre), 0) << QRXgetmerrormsg(all);
  ASSERT_NE(pre, nullptr);
  EXPECT_EQ(model_name(pre), "Presolved");
  EXPECT_EQ(iattr(pre, "NumVars"), 0);
  QRXfreemodel(pre);
  QRXfreemodel(all);
}

// min xy - 3x + y; x binary, y in [0, 10]; y >= 1.
QRXmodel* bilinear_objective(QRXenv* env, char xtype) {
  QRXmodel* m = nullptr;
  double obj[] = {-3, 1}, ub[] = {1, 10};
  char vt[] = {xtype, 'C'};
  EXPECT_EQ(QRXnewmodel(env, &m, "lin", 2, obj, nullptr, ub, vt, nullptr), 0);
  int qi[] = {0}, qj[] = {1};
  double qv[] = {1};
  EXPECT_EQ(QRXaddqpterms(m, 1, qi, qj, qv), 0);
  int ind[] = {1};
  double one[] = {1};
  QRXaddconstr(m, 1, ind, one, '>', 1, "ylow");
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(LinearizedModel, BinaryProductsBecomeOneColumnAndOneRow) {
  Env e;
  QRXmodel* m = bilinear_objective(e.env, 'B');
  QRXmodel* lin = nullptr;
  ASSERT_EQ(QRXlinearizemodel(m, &lin), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(lin, nullptr);
  EXPECT_EQ(iattr(lin, "NumVars"), 3);
  EXPECT_EQ(iattr(lin, "NumQNZs"), 0);
  ASSERT_EQ(iattr(lin, "NumConstrs"), 2);
  // z >= y + 10x - 10 with z in [0, 10] and cost 1: at x = 1 z is y, at x = 0 z is 0.
  const std::vector<double> obj = varray(lin, "Obj"), ub = varray(lin, "UB"), lb = varray(lin, "LB");
  EXPECT_EQ(obj, (std::vector<double>{-3, 1, 1}));
  EXPECT_EQ(lb[2], 0.0);
  EXPECT_EQ(ub[2], 10.0);
  double c = 0, rhs = 0;
  char sense = 0;
  const double want[] = {10, 1, -1};
  for (int j = 0; j < 3; ++j) {
    ASSERT_EQ(QRXgetcoeff(lin, 1, j, &c), 0);
    EXPECT_EQ(c, want[j]) << j;
  }
  ASSERT_EQ(QRXgetdblattrelement(lin, "RHS", 1, &rhs), 0);
  ASSERT_EQ(QRXgetcharattrelement(lin, "Sense", 1, &sense), 0);
  EXPECT_EQ(rhs, 10.0);
  EXPECT_EQ(sense, '<');
  // The optimum is -1 at x = 1, y = 1 (xy - 3x + y = 1 - 3 + 1; x = 0 gives y >= 1).
  ASSERT_EQ(QRXoptimize(lin), 0);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(lin, "ObjVal", &v), 0);
  EXPECT_NEAR(v, -1.0, 1e-6);
  QRXfreemodel(lin);
  QRXfreemodel(m);

  // Without binaries there is nothing to do.
  m = bilinear_objective(e.env, 'C');
  lin = reinterpret_cast<QRXmodel*>(&e);
  ASSERT_EQ(QRXlinearizemodel(m, &lin), 0);
  EXPECT_EQ(lin, nullptr);
  QRXfreemodel(m);
}

}  // namespace
