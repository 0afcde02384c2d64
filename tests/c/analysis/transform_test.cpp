// Derived models (continuous relaxation, copy without objective, dual of an LP) and the
// feasibility relaxation built in place, checked against optima worked out by hand.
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

double dattr(QRXmodel* m, const char* name) {
  double v = -7;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

std::vector<double> darray(QRXmodel* m, const char* name) {
  const int n = iattr(m, std::string(name) == "RHS" ? "NumConstrs" : "NumVars");
  std::vector<double> v(static_cast<std::size_t>(n));
  if (n > 0) {
    EXPECT_EQ(QRXgetdblattrarray(m, name, 0, n, v.data()), 0) << name;
  }
  return v;
}

std::string varname(QRXmodel* m, int j, const char* attr = "VarName") {
  char* s = nullptr;
  EXPECT_EQ(QRXgetstrattrelement(m, attr, j, &s), 0);
  return s ? s : "";
}

double solve(QRXmodel* m) {
  EXPECT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr(m, "Status"), QRX_OPTIMAL);
  return dattr(m, "ObjVal");
}

// max 3x + 5y; x <= 4; 2y <= 12; 3x + 2y <= 18 (optimum 36 at (2, 6)).
QRXmodel* lp1(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[] = {3, 5};
  EXPECT_EQ(QRXnewmodel(env, &m, "lp1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  QRXsetintattr(m, "ModelSense", -1);
  int i0[] = {0}, i1[] = {1}, i2[] = {0, 1};
  double v0[] = {1}, v1[] = {2}, v2[] = {3, 2};
  QRXaddconstr(m, 1, i0, v0, '<', 4, "r0");
  QRXaddconstr(m, 1, i1, v1, '<', 12, "r1");
  QRXaddconstr(m, 2, i2, v2, '<', 18, "r2");
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

// max 5a + 4b + 3c + 2d; 3a + 3b + 3c + 2d <= 7, binaries (LP bound 10: a = b = 1, c = 1/3).
QRXmodel* m3(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[] = {5, 4, 3, 2};
  char vt[] = {'B', 'B', 'B', 'B'};
  EXPECT_EQ(QRXnewmodel(env, &m, "m3", 4, obj, nullptr, nullptr, vt, nullptr), 0);
  QRXsetintattr(m, "ModelSense", -1);
  int ind[] = {0, 1, 2, 3};
  double val[] = {3, 3, 3, 2};
  QRXaddconstr(m, 4, ind, val, '<', 7, "c");
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

// min x + 2y; x, y in [0, 3]; c0: x + y >= 8; c1: x - y = 1 (infeasible).
QRXmodel* fr(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[] = {1, 2}, ub[] = {3, 3};
  const char* names[] = {"x", "y"};
  EXPECT_EQ(QRXnewmodel(env, &m, "fr", 2, obj, nullptr, ub, nullptr, const_cast<char**>(names)), 0);
  int ind[] = {0, 1};
  double v0[] = {1, 1}, v1[] = {1, -1};
  QRXaddconstr(m, 2, ind, v0, '>', 8, "c0");
  QRXaddconstr(m, 2, ind, v1, '=', 1, "c1");
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(Derived, RelaxationIsContinuousWithSemiRangesHoldingZeroAndNoSos) {
  Env e;
  QRXmodel* m = m3(e.env);
  // Semi-continuous [2, 5] and [-3, -1] at cost 0, and an SOS1 over a and b.
  QRXaddvar(m, 0, nullptr, nullptr, 0, 2, 5, 'S', "s1");
  QRXaddvar(m, 0, nullptr, nullptr, 0, -3, -1, 'S', "s2");
  int types[] = {1}, beg[] = {0}, ind[] = {0, 1};
  double w[] = {1, 2};
  ASSERT_EQ(QRXaddsos(m, 1, 2, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);

  QRXmodel* r = nullptr;
  ASSERT_EQ(QRXrelaxmodel(m, &r), 0);
  ASSERT_NE(r, nullptr);
  std::string vt(6, '?');
  ASSERT_EQ(QRXgetcharattrarray(r, "VType", 0, 6, vt.data()), 0);
  EXPECT_EQ(vt, "CCCCCC");
  EXPECT_EQ(iattr(r, "NumSOS"), 0);
  EXPECT_EQ(iattr(r, "IsMIP"), 0);
  EXPECT_EQ(darray(r, "LB"), (std::vector<double>{0, 0, 0, 0, 0, -3}));
  EXPECT_EQ(darray(r, "UB"), (std::vector<double>{1, 1, 1, 1, 5, 0}));
  QRXfreemodel(r);

  // Without the semi variables and the SOS the relaxed knapsack has the LP bound 10.
  QRXmodel* k = m3(e.env);
  ASSERT_EQ(QRXrelaxmodel(k, &r), 0);
  EXPECT_NEAR(solve(r), 10.0, 1e-9);
  EXPECT_EQ(iattr(k, "NumIntVars"), 4);  // the source keeps its types
  QRXfreemodel(r);
  QRXfreemodel(k);
  QRXfreemodel(m);
}

TEST(Derived, FeasibilityModelMinimisesZeroAndNullOutputIsRefused) {
  Env e;
  QRXmodel* m = lp1(e.env);
  QRXmodel* f = nullptr;
  ASSERT_EQ(QRXfeasibility(m, &f), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(iattr(f, "ModelSense"), 1);
  EXPECT_EQ(darray(f, "Obj"), (std::vector<double>{0, 0}));
  EXPECT_EQ(iattr(f, "NumConstrs"), 3);
  EXPECT_NEAR(solve(f), 0.0, 1e-12);
  QRXfreemodel(f);

  EXPECT_EQ(QRXrelaxmodel(m, nullptr), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(QRXfeasibility(m, nullptr), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(QRXdualmodel(m, nullptr), QRX_ERROR_INVALID_ARGUMENT);

  // A pending change is not in the derived model, and the log says so.
  testlog::LogLines log;
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetlogcallbackfunc(m, testlog::LogLines::callback, &log), 0);
  QRXsetintparam(menv, "OutputFlag", 1);
  QRXaddvar(m, 0, nullptr, nullptr, 1, 0, 1, 'C', "late");
  ASSERT_EQ(QRXfeasibility(m, &f), 0);
  EXPECT_TRUE(log.has("Warning: model has pending changes."));
  EXPECT_TRUE(log.has("Derived model does not contain these changes."));
  EXPECT_EQ(iattr(f, "NumVars"), 2);
  QRXfreemodel(f);
  QRXfreemodel(m);
}

TEST(Derived, DualOfLinearPrograms) {
  Env e;
  QRXmodel* m = lp1(e.env);
  QRXmodel* d = nullptr;
  ASSERT_EQ(QRXdualmodel(m, &d), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(iattr(d, "NumVars"), 3);
  EXPECT_EQ(iattr(d, "NumConstrs"), 2);
  EXPECT_EQ(iattr(d, "ModelSense"), 1);
  EXPECT_EQ(darray(d, "RHS"), (std::vector<double>{-3, -5}));
  EXPECT_EQ(darray(d, "Obj"), (std::vector<double>{4, 12, 18}));
  // Row duals of the primal optimum (2, 6): r0 0, r1 3/2, r2 1; value 36 as the primal.
  EXPECT_NEAR(solve(d), 36.0, 1e-9);
  std::vector<double> y = darray(d, "X");
  EXPECT_NEAR(y[0], 0.0, 1e-9);
  EXPECT_NEAR(y[1], 1.5, 1e-9);
  EXPECT_NEAR(y[2], 1.0, 1e-9);
  QRXfreemodel(d);
  QRXfreemodel(m);

  // min x + y; x + y >= 1: the dual maximises, with the same optimum.
  QRXmodel* p = nullptr;
  double obj[] = {1, 1};
  ASSERT_EQ(QRXnewmodel(e.env, &p, "p", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  QRXaddconstr(p, 2, ind, val, '>', 1, "c");
  ASSERT_EQ(QRXupdatemodel(p), 0);
  ASSERT_EQ(QRXdualmodel(p, &d), 0);
  EXPECT_EQ(iattr(d, "ModelSense"), -1);
  EXPECT_EQ(iattr(d, "NumConstrs"), 2);
  EXPECT_NEAR(solve(d), 1.0, 1e-9);
  QRXfreemodel(d);
  QRXfreemodel(p);

  QRXmodel* k = m3(e.env);
  d = reinterpret_cast<QRXmodel*>(&e);  // must be overwritten
  EXPECT_EQ(QRXdualmodel(k, &d), QRX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(d, nullptr);
  QRXfreemodel(k);
}

struct Relaxed {
  int rc;
  double feasobj;
};

Relaxed relax(QRXmodel* m, int type, int minrelax, bool rowPen, bool lbPen = false) {
  double lb[] = {1, 1}, ub[] = {1, 1}, rhs[] = {1, 1};
  Relaxed r{0, -9};
  r.rc = QRXfeasrelax(m, type, minrelax, lbPen ? lb : nullptr, ub, rowPen ? rhs : nullptr, &r.feasobj);
  return r;
}

TEST(FeasRelax, LinearPenaltiesNamesRowsAndMinimalRelaxation) {
  Env e;
  QRXmodel* m = fr(e.env);
  Relaxed r = relax(m, 0, 0, true);
  ASSERT_EQ(r.rc, 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(r.feasobj, 0.0);
  ASSERT_EQ(iattr(m, "NumVars"), 7);
  const char* names[] = {"x", "y", "ArtU_x", "ArtU_y", "ArtP_c0", "ArtP_c1", "ArtN_c1"};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(varname(m, j), names[j]);
  EXPECT_EQ(darray(m, "Obj"), (std::vector<double>{0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(darray(m, "UB")[0], 1e100);
  ASSERT_EQ(iattr(m, "NumConstrs"), 4);
  EXPECT_EQ(varname(m, 2, "ConstrName"), "CArtU_x");
  EXPECT_EQ(varname(m, 3, "ConstrName"), "CArtU_y");
  EXPECT_EQ(darray(m, "RHS")[2], 3.0);
  double c = 0;
  ASSERT_EQ(QRXgetcoeff(m, 2, 2, &c), 0);
  EXPECT_EQ(c, -1.0);
  ASSERT_EQ(QRXgetcoeff(m, 1, 6, &c), 0);
  EXPECT_EQ(c, -1.0);
  // Two units of violation are needed at least (x + y <= 6 + overshoots).
  EXPECT_NEAR(solve(m), 2.0, 1e-9);
  QRXfreemodel(m);

  m = fr(e.env);
  testlog::LogLines log;
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetlogcallbackfunc(m, testlog::LogLines::callback, &log), 0);
  QRXsetintparam(menv, "OutputFlag", 1);
  r = relax(m, 0, 1, true);
  ASSERT_EQ(r.rc, 0) << QRXgetmerrormsg(m);
  EXPECT_NEAR(r.feasobj, 2.0, 1e-9);
  EXPECT_TRUE(log.has("Solve phase I feasrelax model to determine minimal relaxation"));
  ASSERT_EQ(iattr(m, "NumConstrs"), 5);
  EXPECT_EQ(varname(m, 4, "ConstrName"), "feasobj");
  EXPECT_EQ(darray(m, "Obj"), (std::vector<double>{1, 2, 0, 0, 0, 0, 0}));
  // Cheapest within 2 units of violation: x = 4 (one over), y = 3, c0 short by 1.
  EXPECT_NEAR(solve(m), 10.0, 1e-9);
  std::vector<double> x = darray(m, "X");
  EXPECT_NEAR(x[0], 4.0, 1e-9);
  EXPECT_NEAR(x[1], 3.0, 1e-9);
  QRXfreemodel(m);
}

TEST(FeasRelax, QuadraticAndCardinalityPenalties) {
  Env e;
  // Least squares of the violations: 5/3 with rows relaxable, 1.5^2 + 0.5^2 without.
  struct Case {
    bool rows;
    double expect;
  } cases[] = {{true, 5.0 / 3.0}, {false, 2.5}};
  for (const Case& c : cases) {
    QRXmodel* m = fr(e.env);
    ASSERT_EQ(relax(m, 1, 0, c.rows).rc, 0);
    EXPECT_NEAR(solve(m), c.expect, 1e-6) << c.rows;
    QRXfreemodel(m);
  }
  // Minimal relaxation by count: dropping c0 alone is enough. With the default
  // IntFeasTol a binary at 2e-6 would count as 0 and let the big-M rows pass 2 units.
  QRXmodel* m = fr(e.env);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "IntFeasTol", 1e-9), 0);
  Relaxed r = relax(m, 2, 1, true);
  ASSERT_EQ(r.rc, 0) << QRXgetmerrormsg(m);
  EXPECT_NEAR(r.feasobj, 1.0, 1e-9);
  EXPECT_EQ(varname(m, 7), "ArtUB_x");
  EXPECT_EQ(varname(m, 11), "ArtNB_c1");
  char vt = '?';
  ASSERT_EQ(QRXgetcharattrelement(m, "VType", 7, &vt), 0);
  EXPECT_EQ(vt, 'B');
  double c = 0;
  ASSERT_EQ(QRXgetcoeff(m, 3, 7, &c), 0);  // CArtUB_x after CArtU_x
  EXPECT_EQ(c, -1e6);
  std::vector<double> start = darray(m, "Start");
  EXPECT_EQ(start.size(), 12u);
  // x + 2y with one element relaxed: c0 dropped, x - y = 1 kept: (1, 0) costs 1.
  EXPECT_NEAR(solve(m), 1.0, 1e-9);
  QRXfreemodel(m);
}

TEST(FeasRelax, PenaltyRulesAndRefusals) {
  Env e;
  QRXmodel* m = fr(e.env);
  ASSERT_EQ(QRXfeasrelax(m, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(iattr(m, "NumVars"), 2);
  EXPECT_EQ(darray(m, "Obj"), (std::vector<double>{0, 0}));
  QRXfreemodel(m);

  m = fr(e.env);
  double ub[] = {1e15, -3};
  double out = 5;
  ASSERT_EQ(QRXfeasrelax(m, 0, 0, nullptr, ub, nullptr, &out), 0);
  EXPECT_EQ(out, 0.0);
  ASSERT_EQ(iattr(m, "NumVars"), 3);
  EXPECT_EQ(varname(m, 2), "ArtU_y");
  EXPECT_EQ(darray(m, "Obj")[2], 0.0);
  EXPECT_EQ(darray(m, "UB")[0], 3.0);
  QRXfreemodel(m);

  // Refused types change nothing.
  m = fr(e.env);
  out = 5;
  EXPECT_EQ(relax(m, 3, 0, true).rc, QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(relax(m, -1, 0, true).rc, QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(iattr(m, "NumVars"), 2);
  EXPECT_EQ(darray(m, "Obj"), (std::vector<double>{1, 2}));

  testlog::LogLines log;
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetlogcallbackfunc(m, testlog::LogLines::callback, &log), 0);
  QRXsetintparam(menv, "OutputFlag", 1);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(relax(m, 0, 1, true).rc, QRX_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(log.has("Feasibility relaxation with minrelax != 0 is not supported for multi-objective"));
  QRXfreemodel(m);

  // A semi-continuous variable's positive lower bound cannot be relaxed.
  m = fr(e.env);
  QRXenv* senv = QRXgetenv(m);
  testlog::LogLines slog;
  ASSERT_EQ(QRXsetlogcallbackfunc(m, testlog::LogLines::callback, &slog), 0);
  QRXsetintparam(senv, "OutputFlag", 1);
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 0, 'S'), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 0, 2.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(relax(m, 0, 0, false, true).rc, QRX_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(slog.has("Relaxing positive lower bound of a semi variable for feasRelax isn't supported"));
  EXPECT_STREQ(QRXgetmerrormsg(m), "Relaxing lower bound of a semi variable for feasRelax");
  QRXfreemodel(m);
}


// min 2x + 3y + z; z integer in [0, 10]; x + y + z >= 3.5; x - y >= 0.2. At z = 3 the
// LP left is optimal at (0.5, 0) with value 4, duals (2, 0), reduced costs (0, 1, -1).
QRXmodel* mfix(QRXenv* env, bool start) {
  QRXmodel* m = nullptr;
  double obj[] = {2, 3, 1}, ub[] = {1e100, 1e100, 10};
  char vt[] = {'C', 'C', 'I'};
  EXPECT_EQ(QRXnewmodel(env, &m, "mfix", 3, obj, nullptr, ub, vt, nullptr), 0);
  int i0[] = {0, 1, 2}, i1[] = {0, 1};
  double v0[] = {1, 1, 1}, v1[] = {1, -1};
  QRXaddconstr(m, 3, i0, v0, '>', 3.5, "c0");
  QRXaddconstr(m, 2, i1, v1, '>', 0.2, "c1");
  EXPECT_EQ(QRXupdatemodel(m), 0);
  if (start) {
    EXPECT_EQ(QRXsetdblattrelement(m, "Start", 2, 3.0), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
  }
  return m;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << k;
}

TEST(Fixed, FixedModelFromTheMipStartGivesDualsOfTheSolution) {
  Env e;
  QRXmodel* m = mfix(e.env, true);
  QRXmodel* f = nullptr;
  ASSERT_EQ(QRXfixmodel(m, &f), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(iattr(f, "IsMIP"), 0);
  EXPECT_NEAR(solve(f), 4.0, 1e-9);
  expect_near(darray(f, "X"), {0.5, 0, 3});
  std::vector<double> pi(2);
  ASSERT_EQ(QRXgetdblattrarray(f, "Pi", 0, 2, pi.data()), 0);
  expect_near(pi, {2, 0});
  expect_near(darray(f, "RC"), {0, 1, -1});
  QRXfreemodel(f);
  EXPECT_EQ(iattr(m, "NumIntVars"), 1);  // the source is untouched

  QRXmodel* g = QRXfixedmodel(m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(darray(g, "LB")[2], 3.0);
  QRXfreemodel(g);

  ASSERT_EQ(QRXconverttofixed(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr(m, "Status"), 1);
  EXPECT_EQ(iattr(m, "NumIntVars"), 0);
  char vt = '?';
  ASSERT_EQ(QRXgetcharattrelement(m, "VType", 2, &vt), 0);
  EXPECT_EQ(vt, 'I');
  EXPECT_EQ(darray(m, "LB")[2], 3.0);
  EXPECT_EQ(darray(m, "UB")[2], 3.0);
  EXPECT_NEAR(solve(m), 4.0, 1e-9);
  ASSERT_EQ(QRXgetdblattrarray(m, "Pi", 0, 2, pi.data()), 0);
  expect_near(pi, {2, 0});
  QRXfreemodel(m);

  // Without solution or start there is nothing to fix at; an LP has no fixed model.
  m = mfix(e.env, false);
  f = reinterpret_cast<QRXmodel*>(&e);
  EXPECT_EQ(QRXfixmodel(m, &f), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(QRXconverttofixed(m), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(iattr(m, "NumIntVars"), 1);
  QRXfreemodel(m);
  m = lp1(e.env);
  EXPECT_EQ(QRXfixmodel(m, &f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(QRXfixedmodel(m), nullptr);
  EXPECT_EQ(QRXconverttofixed(m), 0);
  QRXfreemodel(m);
}

// SOS1 over v0..v2, SOS2 over v3..v6, semi-continuous v7 in [2, 5], fixed at a start.
TEST(Fixed, SosMembersAndSemiContinuousVariables) {
  Env e;
  struct Case {
    std::vector<double> start;
    std::vector<double> lb, ub;  // NaN-free: expected bounds of the fixed model
  } cases[] = {
      // SOS1: the first of the largest (second) stays free. SOS2 (0, 0.3, 0.7, 0): the
      // best (third) and its larger neighbour (second) stay free. Semi at 3: on.
      {{0, 0.4, 0.4, 0, 0.3, 0.7, 0, 3},
       {0, 0, 0.4, 0, 0, 0, 0, 2},
       {0, 1, 0.4, 0, 1, 1, 0, 5}},
      // SOS2 (0, 0.5, 0.5, 0): a tie takes the member after the best. Semi at 0: off.
      {{0.4, 0, 0, 0, 0.5, 0.5, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    QRXmodel* m = nullptr;
    double ub[] = {1, 1, 1, 1, 1, 1, 1, 5}, lb[] = {0, 0, 0, 0, 0, 0, 0, 2};
    char vt[] = {'C', 'C', 'C', 'C', 'C', 'C', 'C', 'S'};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "sos", 8, nullptr, lb, ub, vt, nullptr), 0);
    int types[] = {1, 2}, beg[] = {0, 3}, ind[] = {0, 1, 2, 3, 4, 5, 6};
    double w[] = {1, 2, 3, 1, 2, 3, 4};
    ASSERT_EQ(QRXaddsos(m, 2, 7, types, beg, ind, w), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    ASSERT_EQ(QRXsetdblattrarray(m, "Start", 0, 8, const_cast<double*>(c.start.data())), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    QRXmodel* f = nullptr;
    ASSERT_EQ(QRXfixmodel(m, &f), 0) << QRXgetmerrormsg(m);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(darray(f, "LB"), c.lb);
    EXPECT_EQ(darray(f, "UB"), c.ub);
    EXPECT_EQ(iattr(f, "NumSOS"), 0);
    QRXfreemodel(f);
    QRXfreemodel(m);
  }
}


TEST(ResultModel, TypeWordsReplicatedCopiesAndScenarios) {
  Env e;
  QRXmodel* m = nullptr;
  double obj[] = {1, 1};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "xy", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  QRXaddconstr(m, 2, ind, val, '<', 1, "c");
  QRXsetintattr(m, "ModelSense", -1);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  QRXmodel* r = nullptr;
  ASSERT_EQ(QRXresultmodel(m, "copy3", &r), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(iattr(r, "NumVars"), 6);
  EXPECT_EQ(iattr(r, "NumConstrs"), 3);
  EXPECT_EQ(iattr(r, "NumNZs"), 6);
  double c = 0;
  ASSERT_EQ(QRXgetcoeff(r, 2, 5, &c), 0);
  EXPECT_EQ(c, 1.0);
  ASSERT_EQ(QRXgetcoeff(r, 2, 1, &c), 0);
  EXPECT_EQ(c, 0.0);
  EXPECT_NEAR(solve(r), 3.0, 1e-9);  // each block max x + y, x + y <= 1
  QRXfreemodel(r);
  ASSERT_EQ(QRXresultmodel(m, "copy0", &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(iattr(r, "NumVars"), 0);
  QRXfreemodel(r);
  ASSERT_EQ(QRXresultmodel(m, "relax", &r), 0);
  ASSERT_NE(r, nullptr);
  QRXfreemodel(r);

  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfunc(m, testlog::LogLines::callback, &log), 0);
  QRXsetintparam(QRXgetenv(m), "OutputFlag", 1);
  for (const char* word : {"Dual", "copy-1", "copyx", "scenariox", "relaxed"}) {
    log.lines.clear();
    r = reinterpret_cast<QRXmodel*>(&e);
    EXPECT_EQ(QRXresultmodel(m, word, &r), QRX_ERROR_INVALID_ARGUMENT) << word;
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(log.has("Error in QRXresultmodel: type isn't correct")) << word;
  }
  EXPECT_EQ(QRXresultmodel(m, "copy", nullptr), QRX_ERROR_INVALID_ARGUMENT);

  // Replicating a model with an SOS gives no model.
  int types[] = {1}, beg[] = {0};
  double w[] = {1, 2};
  ASSERT_EQ(QRXaddsos(m, 1, 2, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXresultmodel(m, "copy2", &r), 0);
  EXPECT_EQ(r, nullptr);
  // No scenarios at all.
  EXPECT_EQ(QRXsinglescenariomodel(m, &r), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgetmerrormsg(m), "Model is not a multi-scenario model");
  QRXfreemodel(m);

  // LP1 with 2 scenarios; scenario 1 lowers the third row to 12: (0, 6) with 30.
  m = lp1(e.env);
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", 1), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 2, 12.0), 0);
  ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXresultmodel(m, "scenario1", &r), 0) << QRXgetmerrormsg(m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(iattr(r, "NumScenarios"), 0);
  EXPECT_NEAR(solve(r), 30.0, 1e-9);
  expect_near(darray(r, "X"), {0, 6});
  QRXfreemodel(r);
  ASSERT_EQ(QRXsinglescenariomodel(m, &r), 0);  // scenario 0 is the base model
  EXPECT_NEAR(solve(r), 36.0, 1e-9);
  QRXfreemodel(r);
  EXPECT_EQ(QRXresultmodel(m, "scenario7", &r), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(r, nullptr);
  int k = -1;
  ASSERT_EQ(QRXgetintparam(menv, "ScenarioNumber", &k), 0);
  EXPECT_EQ(k, 0);
  QRXfreemodel(m);
}

}  // namespace
