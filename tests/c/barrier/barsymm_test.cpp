// Symmetric LPs solved through their reduced LP: the expanded X, Slack, Pi and RC equal
// those of the unreduced solve and satisfy the optimality conditions; models that must
// not be reduced are not; the netlib models reach their optima with the reduction on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "barrier/barsymm.h"
#include "log_lines.h"
#include "model/model.h"
#include "netlib_optima.h"
#include "quorix_c.h"

namespace {

// Checks the symmetry reduction end to end on small handwritten LPs, generated families and the
// netlib models. Data starts as an Lp, build turns it into a solver model, solve runs it under a
// Params and copies the answers and the log into a Result. The comparisons then work on that
// Result, either against a second solve with the pass count at 0 or through expect_optimal, which
// rebuilds the optimality conditions from the Lp alone. Two tests bypass QRXoptimize on the
// original model and call barsymm_reduce directly, so they depend on the model having been updated
// first.
const std::string kData = QRX_TEST_DATA_DIR;
const std::string kLine = "Symmetry reduction: created model with ";

// One constraint in sparse form: ind and val run in parallel, and expect_optimal reads val[k] for
// every k in ind, so both need the same length. The sense is '<', '>' or '='.
struct Row {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
};

struct Lp {
  std::vector<double> obj, lb, ub;
  std::vector<Row> rows;
  // 1 minimises and -1 maximises. The value goes straight to ModelSense and also serves as the
  // sign factor in expect_optimal, so no other value fits.
  int sense = 1;
  int n() const { return static_cast<int>(obj.size()); }
  int m() const { return static_cast<int>(rows.size()); }
};

// The defaults are barrier without crossover, presolve off and one symmetry pass; passes = 0
// switches the reduction off for the reference runs. Some tests fill this by position, so {2, 1,
// 1, 0, 2} means crossover 1, passes 1, presolve 0 and sparse 2, and reordering the fields would
// silently change them.
struct Params {
  int method = 2, crossover = 0, passes = 1, presolve = 0, sparse = -1;
};

// The vectors stay empty unless the status is optimal, so callers assert the status before
// indexing them. The two basis vectors also stay empty after a barrier run without crossover.
struct Result {
  int status = 0;
  double obj = 0;
  std::vector<double> x, slack, pi, rc;
  std::vector<int> vbasis, cbasis;
  testlog::LogLines log;
};

// Owns a started environment for one scope. Output is on but kept off the console, so the log can
// still be read through a callback. The checks are EXPECT because a fatal ASSERT cannot be used in
// a constructor.
class Env {
 public:
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
  QRXenv* env = nullptr;
};

// Copies the arrays because lp is const and its data() would only give pointers to const. Row i of
// lp is added as constraint i, which lets the attribute arrays be compared with lp.rows by index.
QRXmodel* build(QRXenv* env, const Lp& lp) {
  QRXmodel* model = nullptr;
  std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub;
  EXPECT_EQ(QRXnewmodel(env, &model, "symm", lp.n(), obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
  for (const Row& r : lp.rows) {
    std::vector<int> ind = r.ind;
    std::vector<double> val = r.val;
    EXPECT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr), 0);
  }
  EXPECT_EQ(QRXsetintattr(model, "ModelSense", lp.sense), 0);
  // Applies the rows and the sense to the model now, since tests that hand it to barsymm_reduce do
  // not go through QRXoptimize.
  EXPECT_EQ(QRXupdatemodel(model), 0);
  return model;
}

void set_params(QRXenv* env, const Params& p) {
  EXPECT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  EXPECT_EQ(QRXsetintparam(env, "Method", p.method), 0);
  EXPECT_EQ(QRXsetintparam(env, "Crossover", p.crossover), 0);
  EXPECT_EQ(QRXsetintparam(env, "Presolve", p.presolve), 0);
  EXPECT_EQ(QRXsetintparam(env, "QUOR_PAR_PRESYMMPASSES", p.passes), 0);
  EXPECT_EQ(QRXsetintparam(env, "QUOR_PAR_SYMMSPARSE", p.sparse), 0);
}

// Solves the LP on a model of its own and reads everything the tests compare.
void solve(const Lp& lp, const Params& p, Result* r) {
  Env e;
  QRXmodel* model = build(e.env, lp);
  // The parameters go to the environment QRXgetenv returns for this model, not to e.env.
  QRXenv* menv = QRXgetenv(model);
  set_params(menv, p);
  // The callback writes into r->log through this address, so r must outlive the model. A failing
  // ASSERT here only leaves solve itself, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(QRXsetlogcallbackfunc(model, &testlog::LogLines::callback, &r->log), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgeterrormsg(e.env);
  ASSERT_EQ(QRXgetintattr(model, "Status", &r->status), 0);
  if (r->status == QRX_OPTIMAL) {
    const int n = lp.n(), m = lp.m();
    r->x.resize(n);
    r->rc.resize(n);
    r->slack.resize(m);
    r->pi.resize(m);
    ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &r->obj), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, n, r->x.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "RC", 0, n, r->rc.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "Slack", 0, m, r->slack.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "Pi", 0, m, r->pi.data()), 0);
    // A barrier run without crossover ends at an interior point and has no basis to read; simplex
    // and crossover runs do.
    if (p.method != 2 || p.crossover != 0) {
      r->vbasis.resize(n);
      r->cbasis.resize(m);
      ASSERT_EQ(QRXgetintattrarray(model, "VBasis", 0, n, r->vbasis.data()), 0);
      ASSERT_EQ(QRXgetintattrarray(model, "CBasis", 0, m, r->cbasis.data()), 0);
    }
  }
  QRXfreemodel(model);
}

// Primal and dual feasibility and complementary slackness of (X, Slack, Pi, RC) in the
// user's signs, within tol relative to the data's size.
void expect_optimal(const Lp& lp, const Result& r, double tol) {
  // Activities and reduced costs are recomputed from the LP: act is A x and rc starts at the costs
  // and loses A' Pi. The solver's own Slack and RC are thus checked against X and Pi, not just
  // against themselves.
  const int n = lp.n(), m = lp.m();
  const double s = lp.sense;  // duals of a maximisation carry the opposite signs
  std::vector<double> act(m, 0.0), rc(lp.obj);
  for (int i = 0; i < m; ++i)
    for (std::size_t k = 0; k < lp.rows[i].ind.size(); ++k) {
      act[i] += lp.rows[i].val[k] * r.x[lp.rows[i].ind[k]];
      rc[lp.rows[i].ind[k]] -= lp.rows[i].val[k] * r.pi[i];
    }
  double objv = 0;
  for (int j = 0; j < n; ++j) {
    objv += lp.obj[j] * r.x[j];
    EXPECT_GE(r.x[j], lp.lb[j] - tol) << "column " << j;
    EXPECT_LE(r.x[j], lp.ub[j] + tol) << "column " << j;
    EXPECT_NEAR(r.rc[j], rc[j], tol * (1 + std::fabs(rc[j]))) << "column " << j;
    // For a minimisation a positive reduced cost pins the column to its lower bound and a negative
    // one to its upper bound. With an upper bound of 1e30 the second check cannot be met by a
    // moderate X, so a clearly negative reduced cost fails there, as it should for a column
    // without a real upper bound.
    if (s * r.rc[j] > tol) { EXPECT_NEAR(r.x[j], lp.lb[j], tol * (1 + std::fabs(lp.lb[j]))) << "column " << j; }
    if (s * r.rc[j] < -tol) { EXPECT_NEAR(r.x[j], lp.ub[j], tol * (1 + std::fabs(lp.ub[j]))) << "column " << j; }
  }
  EXPECT_NEAR(objv, r.obj, tol * (1 + std::fabs(objv)));
  for (int i = 0; i < m; ++i) {
    const Row& row = lp.rows[i];
    const double scale = 1 + std::fabs(row.rhs);
    // Slack is right-hand side minus activity, so it is nonnegative on '<' rows and nonpositive on
    // '>' rows. An activity of 5 in a row '>' 3 gives -2.
    EXPECT_NEAR(r.slack[i], row.rhs - act[i], tol * scale) << "row " << i;
    if (row.sense == '<') { EXPECT_GE(r.slack[i], -tol * scale) << "row " << i; }
    if (row.sense == '>') { EXPECT_LE(r.slack[i], tol * scale) << "row " << i; }
    if (row.sense == '=') { EXPECT_NEAR(r.slack[i], 0, tol * scale) << "row " << i; }
    if (row.sense == '<') { EXPECT_LE(s * r.pi[i], tol) << "row " << i; }
    if (row.sense == '>') { EXPECT_GE(s * r.pi[i], -tol) << "row " << i; }
    // A row may have a nonzero dual or a nonzero slack, but not both.
    EXPECT_NEAR(r.pi[i] * r.slack[i], 0, tol * scale) << "row " << i;
  }
}

// The tolerance is relative to b, so the reference solve belongs in the second argument. The size
// check comes first because the loop indexes both vectors.
void expect_same(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol * (1 + std::fabs(b[k]))) << what << " " << k;
}

// x1..x4 in [0, 1], costs 1, 2 <= x1 + x2 + x3 + x4 <= 3.
Lp four_variables() {
  Lp lp;
  lp.obj.assign(4, 1.0);
  lp.lb.assign(4, 0.0);
  lp.ub.assign(4, 1.0);
  lp.rows = {{{0, 1, 2, 3}, {1, 1, 1, 1}, '>', 2}, {{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 3}};
  return lp;
}

// One class value v stands for four columns, so 4 v = 2 gives 0.5 each. The '>' row is tight with
// dual 1, making each reduced cost 1 - 1 = 0, and the '<' row keeps slack 3 - 2 = 1 and dual 0.
TEST(SymmetryFourVariables, BarrierPointIsTheReducedOneExpanded) {
  Result r;
  ASSERT_NO_FATAL_FAILURE(solve(four_variables(), {}, &r));
  EXPECT_TRUE(r.log.has("Symmetry reduction: created model with 2 rows, 1 columns, and 2 nonzeros"));
  ASSERT_EQ(r.status, QRX_OPTIMAL);
  EXPECT_NEAR(r.obj, 2.0, 1e-8);
  for (double v : r.x) EXPECT_NEAR(v, 0.5, 1e-7);
  EXPECT_NEAR(r.pi[0], 1.0, 1e-7);
  EXPECT_NEAR(r.pi[1], 0.0, 1e-7);
  for (double v : r.rc) EXPECT_NEAR(v, 0.0, 1e-7);
  EXPECT_NEAR(r.slack[0], 0.0, 1e-7);
  EXPECT_NEAR(r.slack[1], 1.0, 1e-7);
}

TEST(SymmetryFourVariables, CrossoverEndsAtAVertexWithABasis) {
  Result r;
  Params p;
  p.crossover = 1;
  ASSERT_NO_FATAL_FAILURE(solve(four_variables(), p, &r));
  EXPECT_TRUE(r.log.has("Symmetry reduction: created model with 2 rows, 1 columns, and 2 nonzeros"));
  ASSERT_EQ(r.status, QRX_OPTIMAL);
  EXPECT_NEAR(r.obj, 2.0, 1e-9);
  // At a vertex of the optimal face at most one column lies strictly between its bounds. The
  // others are 0 or 1 and the sum is 2, so the last one is integral too, leaving two ones and two
  // zeros. The expanded point of 0.5 everywhere is no vertex, so this shows crossover ran on the
  // original columns.
  int ones = 0, zeros = 0, basic = 0;
  for (int j = 0; j < 4; ++j) {
    ones += std::fabs(r.x[j] - 1) < 1e-9;
    zeros += std::fabs(r.x[j]) < 1e-9;
    // Status 0 counts as basic, here and for the rows below; -1 must sit at the lower bound and -2
    // at the upper.
    basic += r.vbasis[j] == 0;
    if (r.vbasis[j] == -1) { EXPECT_NEAR(r.x[j], 0, 1e-9); }
    if (r.vbasis[j] == -2) { EXPECT_NEAR(r.x[j], 1, 1e-9); }
  }
  for (int c : r.cbasis) basic += c == 0;
  EXPECT_EQ(ones, 2);
  EXPECT_EQ(zeros, 2);
  EXPECT_EQ(basic, 2);  // one basic variable per row
  expect_optimal(four_variables(), r, 1e-9);
}

// Symmetric LPs whose reduced solve must give the unreduced solve's vectors.
struct Case {
  // Becomes the test's suffix through the name generator, so it has to be unique and made of
  // letters, digits or underscores.
  const char* name;
  Lp lp;
  // Null where the exact counts are not checked; the test then only asks for the common prefix.
  const char* line;  // the reduction's log line
};

std::vector<Case> symmetric_cases() {
  std::vector<Case> out;
  {
    // Five identical columns priced out at their lower bound: one variable, and each
    // column keeps its own reduced cost 2 (the class's 10 split evenly).
    Lp lp;
    lp.obj.assign(5, 2.0);
    lp.lb.assign(5, 1.0);
    lp.ub.assign(5, 10.0);
    // At the lower bounds the activity is 5, above 3, so the dual is 0 and the whole cost of 2
    // remains as reduced cost.
    lp.rows = {{{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '>', 3}};
    out.push_back({"IdenticalColumns", lp, "Symmetry reduction: created model with 1 rows, 1 columns, and 1 nonzeros"});
  }
  {
    // A class of two '>' rows (tight, duals 1) and a class of two '<' rows over the
    // column classes {x0, x2} and {x1, x3}; the optimum is unique.
    Lp lp;
    lp.obj = {1, 2, 1, 2};
    lp.lb.assign(4, 0.0);
    lp.ub.assign(4, 5.0);
    // Swapping x0 with x2 and x1 with x3 exchanges the first two rows and the last two. The
    // optimum is x0 = x2 = 1.5 and x1 = x3 = 0: cost 3, both '<' rows at activity 3, reduced cost
    // 2 - 1 = 1 on x1 and x3.
    lp.rows = {{{0, 1}, {1, 1}, '>', 1.5}, {{2, 3}, {1, 1}, '>', 1.5}, {{0, 3}, {2, 1}, '<', 7},
               {{2, 1}, {2, 1}, '<', 7}};
    out.push_back({"GreaterRowClass", lp, "Symmetry reduction: created model with 2 rows, 2 columns, and 4 nonzeros"});
  }
  {
    // Badly scaled: the duals and reduced costs are far from 1.
    Lp lp;
    lp.obj = {1e-3, 1e-3, 1e-3, 5e2, 5e2};
    lp.lb = {0, 0, 0, 0, 0};
    lp.ub = {1e3, 1e3, 1e3, 4, 4};
    // The cheap columns fill the second row, summing to 5 and supplying 5e4; the other 1.5e5 needs
    // x3 + x4 = 5. The first dual is 500 / 3e4, about 0.0167, and the second about -16667, so an
    // error in scaling while expanding would show.
    lp.rows = {{{0, 1, 2, 3, 4}, {1e4, 1e4, 1e4, 3e4, 3e4}, '>', 2e5},
               {{0, 1, 2}, {1e-2, 1e-2, 1e-2}, '<', 0.05},
               {{3, 4}, {1, 1}, '<', 6}};
    out.push_back({"BadlyScaled", lp, nullptr});
  }
  {
    // A maximisation: duals with the maximisation's signs; x1, x3 priced out at 0.
    Lp lp;
    lp.sense = -1;
    lp.obj = {3, 1, 3, 1};
    lp.lb.assign(4, 0.0);
    lp.ub.assign(4, 1e30);
    // The last row limits x0 + x2 to 5 with dual 3, so the objective is 15 and x1 and x3 get
    // reduced cost 1 - 3 = -2, which is the sign for a lower bound when maximising.
    lp.rows = {{{0, 1}, {1, 2}, '<', 4}, {{2, 3}, {1, 2}, '<', 4}, {{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 5}};
    out.push_back({"Maximisation", lp, nullptr});
  }
  return out;
}

class SymmetricCase : public ::testing::TestWithParam<Case> {};

TEST_P(SymmetricCase, ExpandedVectorsEqualTheUnreducedSolve) {
  const Case& c = GetParam();
  Result red, plain;
  // Crossover stays off in both runs. Some cases have many optimal points, and a vertex picked
  // among them could differ between the runs, whereas the interior points treat equivalent columns
  // alike and can be compared entry by entry.
  ASSERT_NO_FATAL_FAILURE(solve(c.lp, {}, &red));
  Params off;
  off.passes = 0;
  ASSERT_NO_FATAL_FAILURE(solve(c.lp, off, &plain));
  // The log proves that the first run was reduced and the second was not; without this the two
  // could agree simply by taking the same path.
  EXPECT_TRUE(red.log.has_prefix(kLine));
  if (c.line) { EXPECT_TRUE(red.log.has(c.line)); }
  EXPECT_FALSE(plain.log.has_prefix(kLine));
  ASSERT_EQ(red.status, QRX_OPTIMAL);
  ASSERT_EQ(plain.status, QRX_OPTIMAL);
  EXPECT_NEAR(red.obj, plain.obj, 1e-7 * (1 + std::fabs(plain.obj)));
  expect_same(red.x, plain.x, 1e-5, "X");
  expect_same(red.slack, plain.slack, 1e-5, "Slack");
  expect_same(red.pi, plain.pi, 1e-5, "Pi");
  expect_same(red.rc, plain.rc, 1e-5, "RC");
  expect_optimal(c.lp, red, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Symmetry, SymmetricCase, ::testing::ValuesIn(symmetric_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// Models with a part the reduced LP cannot hold are never reduced.
struct NotReduced {
  const char* name;
  int what;  // 0 passes 0, 1 SOS, 2 general constraint, 3 quadratic objective, 4 piecewise-linear objective
};

class NeverReduced : public ::testing::TestWithParam<NotReduced> {};

TEST_P(NeverReduced, VerdictIsZero) {
  Env e;
  // Other tests show that this LP is reduced with one pass, so a zero verdict here comes from the
  // added part or, in case 0, from the pass count.
  QRXmodel* model = build(e.env, four_variables());
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_PRESYMMPASSES", GetParam().what == 0 ? 0 : 1), 0);
  switch (GetParam().what) {
    case 1: {
      int type = 1, beg = 0, ind[2] = {0, 1};
      double w[2] = {1, 2};
      ASSERT_EQ(QRXaddsos(model, 1, 2, &type, &beg, ind, w), 0);
      break;
    }
    case 2: {
      const int vars[2] = {0, 1};
      ASSERT_EQ(QRXaddgenconstrMax(model, nullptr, 2, 2, vars, 0.0), 0);
      break;
    }
    case 3: {
      int q[1] = {0};
      double v[1] = {1.0};
      ASSERT_EQ(QRXaddqpterms(model, 1, q, q, v), 0);
      break;
    }
    case 4: {
      double x[2] = {0, 1}, y[2] = {0, 2};
      ASSERT_EQ(QRXsetpwlobj(model, 0, 2, x, y), 0);
      break;
    }
    default: break;
  }
  // Makes the added part visible to the direct barsymm_reduce call below.
  ASSERT_EQ(QRXupdatemodel(model), 0);
  auto* sm = reinterpret_cast<SolverModel*>(model);
  // Starts at a value the test does not accept, so the 0 checked below must have been written by
  // the call.
  int verdict = -5;
  ASSERT_EQ(barsymm_reduce(sm, &verdict, nullptr), 0);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(sm->SymmetryReduced, nullptr);
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Symmetry, NeverReduced,
                         ::testing::Values(NotReduced{"PassesZero", 0}, NotReduced{"Sos", 1},
                                           NotReduced{"GeneralConstraint", 2}, NotReduced{"Quadratic", 3},
                                           NotReduced{"PiecewiseLinear", 4}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SymmetrySettings, FollowThePassCount) {
  struct Want {
    int passes, method;
    double work, ratio;
    int rounds, check;
  };
  // The size argument is 10, so negative pass counts expect a work limit of 1000 * 10 + 1e9.
  // Positive counts expect 1e100 and as many rounds as passes. The method matters at -3, where
  // barrier expects ratio 1.3 and method 1 expects 1.2.
  const Want table[] = {{-1, 1, 1000 * 10.0 + 1e9, 1.1, 5000, 6}, {-2, 1, 1000 * 10.0 + 1e9, 1.2, 5000, 0},
                        {-3, 2, 1000 * 10.0 + 1e9, 1.3, 5000, 6}, {-3, 1, 1000 * 10.0 + 1e9, 1.2, 5000, 6},
                        {1, 2, 1e100, 1.1, 1, 0},                  {7, 1, 1e100, 1.1, 7, 0}};
  for (const Want& w : table) {
    const BarsymmSettings s = barsymm_refine_settings(w.passes, w.method, 10);
    EXPECT_EQ(s.work_limit, w.work) << w.passes;
    EXPECT_EQ(s.ratio, w.ratio) << w.passes;
    EXPECT_EQ(s.max_rounds, w.rounds) << w.passes;
    EXPECT_EQ(s.check_round, w.check) << w.passes;
  }
}

// Spreading: the class value inside its bounds moves members to bounds while every
// touched row keeps its activity; the expanded point stays optimal.
TEST(SymmetrySpreading, KeepsEveryRowActivity) {
  Lp lp;
  lp.obj.assign(4, 1.0);
  lp.lb.assign(4, 0.0);
  lp.ub.assign(4, 1.0);
  lp.rows = {{{0, 1, 2, 3}, {1, 1, 1, 1}, '>', 2}};
  Env e;
  QRXmodel* model = build(e.env, lp);
  QRXenv* menv = QRXgetenv(model);
  // Sparse is set to 2 and crossover to 1 before the reduction, while the interior solve of the
  // reduced model gets its own settings below.
  set_params(menv, {2, 1, 1, 0, 2});
  auto* sm = reinterpret_cast<SolverModel*>(model);
  int verdict = 0;
  ASSERT_EQ(barsymm_reduce(sm, &verdict, nullptr), 0);
  ASSERT_GT(verdict, 0);
  QRXmodel* red = reinterpret_cast<QRXmodel*>(sm->SymmetryReduced);
  // Keeps the reduced model from being reduced again, and with crossover off its solution stays
  // the interior class value that the map back has to spread.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(red), "QUOR_PAR_PRESYMMPASSES", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(red), "Crossover", 0), 0);
  ASSERT_EQ(QRXoptimize(red), 0);
  // The expanded point lands in sm->Barrier. The call also clears sm->SymmetryReduced, checked at
  // the end, so red is not used after this.
  ASSERT_EQ(barsymm_map_back(sm, 0, nullptr), 0);
  ASSERT_NE(sm->Barrier, nullptr);
  const double* x = sm->Barrier->X;
  double sum = 0;
  int at_bound = 0;
  // Without spreading each column would hold 0.5 and none would be at a bound. The sum must still
  // be 2, as when one column moves to 1 and another to 0.
  for (int j = 0; j < 4; ++j) {
    sum += x[j];
    at_bound += x[j] < 1e-9 || x[j] > 1 - 1e-9;
  }
  EXPECT_NEAR(sum, 2.0, 1e-7);
  EXPECT_GE(at_bound, 1);
  EXPECT_EQ(sm->SymmetryReduced, nullptr);
  QRXfreemodel(model);
}

// Generated symmetric LPs.
Lp transportation(int sources, int dests) {
  // Identical sources with supply 10; destination j demands 3 + j at unit cost 1 + j % 3.
  Lp lp;
  for (int i = 0; i < sources; ++i)
    for (int j = 0; j < dests; ++j) {
      // The cost depends on j alone, which keeps the sources interchangeable; destination 4 costs
      // 1 + 1 + 1 = 3 from each. Column i * dests + j is the flow from i to j, and the row loops
      // below rely on that numbering.
      lp.obj.push_back(1.0 + (j % 3) + 0.25 * j);
      lp.lb.push_back(0);
      lp.ub.push_back(1e30);
    }
  for (int i = 0; i < sources; ++i) {
    Row r{{}, {}, '<', 10};
    for (int j = 0; j < dests; ++j) r.ind.push_back(i * dests + j), r.val.push_back(1);
    lp.rows.push_back(r);
  }
  for (int j = 0; j < dests; ++j) {
    // With 6 sources and 5 destinations the demands 3 to 7 add up to 25 against a supply of 60, so
    // the LP is feasible.
    Row r{{}, {}, '>', 3.0 + j};
    for (int i = 0; i < sources; ++i) r.ind.push_back(i * dests + j), r.val.push_back(1);
    lp.rows.push_back(r);
  }
  return lp;
}

Lp assignment(int jobs, int machines) {
  // Job i (time 2 + i, cost 1 + i) to identical machines of capacity C, overtime at cost 7.
  Lp lp;
  for (int i = 0; i < jobs; ++i)
    for (int k = 0; k < machines; ++k) lp.obj.push_back(1.0 + i), lp.lb.push_back(0), lp.ub.push_back(1);
  // The overtime columns follow all jobs * machines assignment columns, one per machine, and the
  // capacity rows find them at that offset.
  for (int k = 0; k < machines; ++k) lp.obj.push_back(7), lp.lb.push_back(0), lp.ub.push_back(1e30);
  for (int i = 0; i < jobs; ++i) {
    Row r{{}, {}, '=', 1};
    for (int k = 0; k < machines; ++k) r.ind.push_back(i * machines + k), r.val.push_back(1);
    lp.rows.push_back(r);
  }
  double total = 0;
  for (int i = 0; i < jobs; ++i) total += 2.0 + i;
  for (int k = 0; k < machines; ++k) {
    // Capacity is 80 percent of the total time, so overtime is unavoidable. For 7 jobs and 4
    // machines the total is 35 and each machine holds 7, leaving 7 units at cost 7; with the fixed
    // job costs of 28 the optimum is 77.
    Row r{{}, {}, '<', 0.8 * total / machines};
    for (int i = 0; i < jobs; ++i) r.ind.push_back(i * machines + k), r.val.push_back(2.0 + i);
    r.ind.push_back(jobs * machines + k), r.val.push_back(-1);
    lp.rows.push_back(r);
  }
  return lp;
}

Lp bin_covering(int items, int bins) {
  // Maximise covered bins: bin b is covered (z_b) when the items in it weigh L.
  Lp lp;
  lp.sense = -1;
  for (int i = 0; i < items; ++i)
    for (int b = 0; b < bins; ++b) lp.obj.push_back(0), lp.lb.push_back(0), lp.ub.push_back(1);
  for (int b = 0; b < bins; ++b) lp.obj.push_back(1), lp.lb.push_back(0), lp.ub.push_back(1);
  for (int i = 0; i < items; ++i) {
    Row r{{}, {}, '<', 1};
    for (int b = 0; b < bins; ++b) r.ind.push_back(i * bins + b), r.val.push_back(1);
    lp.rows.push_back(r);
  }
  for (int b = 0; b < bins; ++b) {
    // Reads as packed weight at least 10 z_b. Nine items weigh 1 to 5, 27 in all, so four bins
    // reach a fractional optimum of 2.7.
    Row r{{}, {}, '>', 0};
    for (int i = 0; i < items; ++i) r.ind.push_back(i * bins + b), r.val.push_back(1.0 + 0.5 * i);
    r.ind.push_back(items * bins + b), r.val.push_back(-10);
    lp.rows.push_back(r);
  }
  return lp;
}

// The order must match the family numbers chosen in the test body, or the test names would point
// to the wrong generator.
std::string family_name(int f) {
  static const char* const names[] = {"Transportation", "Assignment", "BinCovering"};
  return names[f];
}
// Roads: 0 barrier without crossover, 1 barrier with crossover, 2 dual simplex.
std::string road_name(int r) {
  static const char* const names[] = {"Barrier", "BarrierCrossover", "Dual"};
  return names[r];
}

class GeneratedSymmetric : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GeneratedSymmetric, ReducedSolveIsOptimalForTheModel) {
  const auto [family, road] = GetParam();
  const Lp lp = family == 0 ? transportation(6, 5) : family == 1 ? assignment(7, 4) : bin_covering(9, 4);
  Params p;
  p.method = road == 2 ? 1 : 2;
  p.crossover = road == 1 ? 1 : 0;
  Result red, plain;
  ASSERT_NO_FATAL_FAILURE(solve(lp, p, &red));
  // Copies p so that the reference run takes the same road and differs only in the pass count.
  Params off = p;
  off.passes = 0;
  ASSERT_NO_FATAL_FAILURE(solve(lp, off, &plain));
  EXPECT_TRUE(red.log.has_prefix(kLine));
  ASSERT_EQ(red.status, QRX_OPTIMAL);
  ASSERT_EQ(plain.status, QRX_OPTIMAL);
  EXPECT_NEAR(red.obj, plain.obj, 1e-7 * (1 + std::fabs(plain.obj)));
  // Only the objectives are compared with the plain run. These LPs can have several optimal
  // points, so the vectors are judged by the optimality conditions instead.
  expect_optimal(lp, red, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Symmetry, GeneratedSymmetric,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1, 2)),
                         [](const auto& i) { return family_name(std::get<0>(i.param)) + road_name(std::get<1>(i.param)); });

// The netlib models with the reduction on reach their published optima on every road.
class SymmetryNetlib : public ::testing::TestWithParam<std::tuple<testdata::Known, int>> {};

TEST_P(SymmetryNetlib, ReachesThePublishedOptimum) {
  const auto& [k, road] = GetParam();
  Env e;
  // Env switches output on for the log tests; nothing reads the log here.
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 0), 0);
  // Set before the model is read, with presolve and sparse at -1 instead of the fixed values used
  // for the small LPs. Whether a model was actually reduced is not checked, only that its optimum
  // is right.
  set_params(e.env, {road == 2 ? 1 : 2, road == 1 ? 1 : 0, 1, -1, -1});
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + k.name + ".mps.gz").c_str(), &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  // The 1 in the scale keeps the tolerance meaningful for an optimum near 0.
  EXPECT_NEAR(obj, k.optimum, 1e-6 * (1 + std::fabs(k.optimum)));
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Symmetry, SymmetryNetlib,
                         ::testing::Combine(::testing::ValuesIn(testdata::published_optima("netlib")),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& i) { return std::get<0>(i.param).name + "_" + road_name(std::get<1>(i.param)); });

}  // namespace
