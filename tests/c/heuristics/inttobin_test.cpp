// The int2bin heuristic: through a solve (its lines with QUOR_PAR_INT2BINNODES set, the
// optimum, never at 0 or on a pure binary model), and alone on a MIP state: which
// columns it restricts and its gates.
#include <cmath>
#include <string>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/inttobin.h"
#include "log_lines.h"
#include "mip/tree.h"
#include "quorix_c.h"
#include "runtime/paramdef.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

struct Solved {
  testlog::LogLines log;
  double obj = 0;
  int status = 0;
};

// max c x over n integers in [0, 10] with one row a x <= b.
Solved solve(const std::vector<double>& c, const std::vector<double>& a, double b, char type, int nodes) {
  Solved out;
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  const int n = static_cast<int>(c.size());
  std::vector<double> obj = c, ub(n, type == QRX_BINARY ? 1.0 : 10.0), val = a;
  std::vector<char> vt(n, type);
  std::vector<int> ind(n);
  for (int j = 0; j < n; ++j) ind[j] = j;
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &m, "i2b", n, obj.data(), nullptr, ub.data(), vt.data(), nullptr), 0);
  EXPECT_EQ(QRXaddconstr(m, n, ind.data(), val.data(), '<', b, nullptr), 0);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  QRXenv* me = QRXgetenv(m);
  EXPECT_EQ(QRXsetlogcallbackfuncenv(me, &testlog::LogLines::callback, &out.log), 0);
  EXPECT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  EXPECT_EQ(QRXsetintparam(me, "Cuts", 0), 0);
  EXPECT_EQ(QRXsetintparam(me, "QUOR_PAR_INT2BINNODES", nodes), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  EXPECT_EQ(QRXgetintattr(m, "Status", &out.status), 0);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &out.obj), 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
  return out;
}

bool ran(const testlog::LogLines& log) {
  return log.has("Run int2bin heuristic") || log.has("int2bin presolved model is infeasible");
}

TEST(IntToBinSolve, OptimumAndNeverWhenOff) {
  // max 1.1x + 0.9y, 3x + 3y <= 4: x + y <= 1 in integers, optimum 1.1 at x = 1. The
  // dispatcher runs int2bin only in its final root call and only with DualReductions
  // on, which Presolve 0 switches off; here the root closes before that call anyway
  // (the first solution, 1.1, lets the root's branching tries fix y = 0). The forced
  // run itself is shown on a MIP state below.
  const Solved on = solve({1.1, 0.9}, {3, 3}, 4, QRX_INTEGER, 100);
  EXPECT_NEAR(on.obj, 1.1, 1e-9);
  const Solved off = solve({1.1, 0.9}, {3, 3}, 4, QRX_INTEGER, 0);
  EXPECT_FALSE(ran(off.log));
  EXPECT_FALSE(off.log.has_prefix("No solution found by int2bin"));
  EXPECT_NEAR(off.obj, 1.1, 1e-9);
  const Solved binary = solve({1.1, 0.9, 0.5}, {3, 3, 1}, 4, QRX_BINARY, 100);
  EXPECT_FALSE(ran(binary.log));
  EXPECT_NEAR(binary.obj, 1.6, 1e-9);  // x and z: 3 + 1 <= 4
}

// With presolve on (so DualReductions stays on) and a root that stays open to its
// final call, the forced run shows through a solve: min -9.9x0 - 7.4x1 - 8.7x2 - 19.7x3
// - 17.3x4 - 8.7x5 - 5.6x6 - 18.9x7 over four knapsack rows, integers in [0, 10];
// -37.1 by enumeration.
TEST(IntToBinSolve, ForcedRunThroughASolve) {
  const double c[] = {-9.9, -7.4, -8.7, -19.7, -17.3, -8.7, -5.6, -18.9};
  const double a[4][8] = {{15, 15, 3, 14, 10, 7, 14, 15},
                          {12, 4, 17, 8, 3, 3, 3, 13},
                          {3, 17, 9, 13, 6, 9, 14, 3},
                          {6, 15, 10, 10, 11, 6, 8, 6}};
  const double b[] = {27, 37, 36, 27};
  for (const int nodes : {100, 0}) {
    testlog::LogLines log;
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    std::vector<double> ub(8, 10.0);
    std::vector<char> vt(8, QRX_INTEGER);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXnewmodel(env, &m, "i2b_open", 8, const_cast<double*>(c), nullptr, ub.data(), vt.data(), nullptr), 0);
    int ind[] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(QRXaddconstr(m, 8, ind, const_cast<double*>(a[i]), '<', b[i], nullptr), 0);
    QRXenv* me = QRXgetenv(m);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(me, &testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(me, "Threads", 1), 0);
    ASSERT_EQ(QRXsetintparam(me, "QUOR_PAR_INT2BINNODES", nodes), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -37.1, 1e-6) << nodes;
    EXPECT_EQ(ran(log), nodes > 0) << nodes;
    // The sub-MIP resets its parameters in the table it shares with this environment:
    // settings the caller never made stay unmarked.
    for (const char* name : {"DegenMoves", "AggFill", "ObjScale"}) {
      int flags = 0;
      ASSERT_EQ(QRXgetparamflags(me, name, &flags), 0);
      EXPECT_EQ(flags & kParamSetCalled, 0u) << name;
    }
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
}

class IntToBin : public HeurTest {};

TEST_F(IntToBin, ForcedRunAtTheRootLogsItsLines) {
  // min -1.1x - 0.9y, 3x + y <= 4.5 (domains x <= 1, y <= 4 after rounding) at the
  // point x = 1, y = 0.5: y qualifies, and the forced run (no node explored,
  // INT2BINNODES 100) solves the copy with y in [0, 1]: x = y = 1, -2.
  setup(Model{{-1.1, -0.9}, {0, 0}, {10, 10}, "II", {{{3, 1}, '<', 4.5}}});
  testlog::LogLines log;
  QRXenv* e = qenv();
  ASSERT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log), 0);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_INT2BINNODES", 100), 0);
  set_result({1, 0.5}, {}, -1.55);
  IntToBinTrace t{};
  double best = 0;
  ASSERT_EQ(inttobin_heuristic(node_, nullptr, &best, nullptr, 0, &t), 0);
  EXPECT_EQ(t.restricted, 1);
  EXPECT_TRUE(ran(log));
  EXPECT_NEAR(best, -2.0, 1e-9);
  EXPECT_TRUE(log.has("Feasible solution found by int2bin heuristic at node 0"));
}

TEST_F(IntToBin, RestrictsWideColumnsWithUnitValues) {
  // Columns: [-5, 10] at 0.5 (restricted), [0, 10] at 1.5 (kept), [0, 1] at 0.3 (too
  // narrow), [0, 8] at 1 (restricted). min -x0 - x1 - x2 - x3, x0 + x1 + x2 + x3 <= 3.
  Model m{{-1, -1, -1, -1}, {-5, 0, 0, 0}, {10, 10, 1, 8}, "IIII", {{{1, 1, 1, 1}, '<', 3}}};
  setup(m);
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_INT2BINNODES", -1), 0);
  // Heuristics at 0.1 or above: no size test on the presolved copy.
  ASSERT_EQ(QRXsetdblparam(qenv(), "Heuristics", 0.5), 0);
  set_result({0.5, 1.5, 0.3, 1.0}, {}, -3.3);
  IntToBinTrace t{};
  double best = 0;
  ASSERT_EQ(inttobin_heuristic(node_, nullptr, &best, nullptr, 1e9, &t), 0);
  EXPECT_EQ(t.restricted, 2);
  EXPECT_EQ(t.solved, 1);
  // The row caps the sum at 3 whatever the restriction: -3.
  ASSERT_LT(best, 1e100);
  EXPECT_NEAR(best, -3.0, 1e-9);
  const double* x = tree_incumbent_vector(s_);
  ASSERT_NE(x, nullptr);
  EXPECT_GE(x[0], -1e-9);
  EXPECT_LE(x[0], 1 + 1e-9);
  EXPECT_LE(x[3], 1 + 1e-9);
}

TEST_F(IntToBin, Gates) {
  struct Case {
    const char* name;
    Model m;
    std::vector<double> x;
    int nodes;
  };
  const std::vector<Case> cases = {
      // Half the columns binary or continuous: too few general integers.
      {"few general integers", Model{{-1, -1, -1}, {0, 0, 0}, {10, 1, 1}, "IBB", {{{1, 1, 1}, '<', 3}}}, {0.5, 1, 1}, -1},
      // One of three columns qualifies outside the forced run.
      {"few qualifying", Model{{-1, -1, -1}, {0, 0, 0}, {10, 10, 10}, "III", {{{1, 1, 1}, '<', 5}}}, {0.5, 2, 2.5}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(c.m);
    set_result(c.x, {}, -5);
    IntToBinTrace t{};
    ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_INT2BINNODES", c.nodes), 0);
    ASSERT_EQ(inttobin_heuristic(node_, nullptr, nullptr, nullptr, 1e9, &t), 0);
    EXPECT_EQ(t.restricted, -1);
  }
}

}  // namespace
