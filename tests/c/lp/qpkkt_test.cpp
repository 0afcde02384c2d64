// The quadratic simplex on the optimality system: its crash, the progress-log rule with
// an injected clock, the log lines of whole solves, the PSD warning, the switch to
// 128-bit arithmetic asked for in the middle of a run, and refused allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "log_lines.h"
#include "lp/qpsplxkkt.h"
#include "model/model.h"
#include "quiet_env.h"
#include "quorix_c.h"
#include "simplex/real.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
using Env = testenv::QuietEnv;
constexpr double kInf = 1e100;

// A QP in QpData form (minimisation, rows a x + s = b) from dense rows and a diagonal
// plus off-diagonal list of S entries (each off-diagonal pair given once, as S_ij).
struct Fixture {
  int n, m;
  std::vector<double> c, lo, up;
  std::vector<std::vector<double>> rows;
  std::vector<char> sense;
  std::vector<double> rhs;
  std::vector<std::vector<double>> s;  // dense symmetric S
};

void fill(const Fixture& f, QpData& q) {
  q.n = f.n;
  q.m = f.m;
  q.inf = 1e30;
  q.c.assign(f.c.begin(), f.c.end());
  q.lo.assign(f.lo.begin(), f.lo.end());
  q.up.assign(f.up.begin(), f.up.end());
  for (int i = 0; i < f.m; ++i) {
    q.lo.push_back(f.sense[i] == '>' ? -kInf : 0.0);
    q.up.push_back(f.sense[i] == '<' ? kInf : 0.0);
  }
  q.b.assign(f.rhs.begin(), f.rhs.end());
  q.rsense.assign(f.sense.begin(), f.sense.end());
  q.beg.assign(1, 0);
  q.hbeg.assign(1, 0);
  for (int j = 0; j < f.n; ++j) {
    for (int i = 0; i < f.m; ++i)
      if (f.rows[i][j] != 0.0) q.ind.push_back(i), q.val.push_back(f.rows[i][j]);
    q.beg.push_back(static_cast<std::int64_t>(q.ind.size()));
    for (int k = 0; k < f.n; ++k)
      if (f.s[k][j] != 0.0) q.hind.push_back(k), q.hval.push_back(f.s[k][j]);
    q.hbeg.push_back(static_cast<std::int64_t>(q.hind.size()));
  }
}

// QP1: min x^2 + y^2 - 2x - 4y, x + y <= 2 (S = 2I): optimum -4.5 at (0.5, 1.5), Pi -1.
Fixture qp1() {
  return {2, 1, {-2, -4}, {0, 0}, {kInf, kInf}, {{1, 1}}, {'<'}, {2}, {{2, 0}, {0, 2}}};
}

struct Result {
  std::vector<double> x, rc, slack, pi;
  std::vector<int> vbasis, cbasis;
  QpSolution sol{};
  Result(int n, int m) : x(n), rc(n), slack(m), pi(m), vbasis(n), cbasis(m) {
    sol.NumVars = n;
    sol.NumConstrs = m;
    sol.X = x.data();
    sol.RC = rc.data();
    sol.Slack = slack.data();
    sol.Pi = pi.data();
    sol.VBasis = vbasis.data();
    sol.CBasis = cbasis.data();
  }
};

// ---------------------------------------------------------------- crash

// Each row: one column's data and the status the crash gives it (rows all basic).
struct CrashCase {
  const char* name;
  double c, lo, up, diag;
  int status;  // expected, or 99 for crossed bounds
};

class Crash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crash, StatusOfOneColumn) {
  const CrashCase& k = GetParam();
  Env e;
  Fixture f{1, 1, {k.c}, {k.lo}, {k.up}, {{1}}, {'<'}, {10}, {{k.diag}}};
  QpData q(e.env);
  fill(f, q);
  int stat[2] = {7, 7};
  bool infeasible = false;
  ASSERT_EQ(qpsplx_crash(e.env, q, 1e-6, stat, &infeasible), 0);
  if (k.status == 99) {
    EXPECT_TRUE(infeasible);
    return;
  }
  EXPECT_FALSE(infeasible);
  EXPECT_EQ(stat[0], k.status);
  EXPECT_EQ(stat[1], 0);
}

// min c x + diag/2 x^2: the minimiser -c/diag decides with a diagonal; without one the
// bound of smaller magnitude, then the move to the other bound when the reduced cost's
// sign is wrong at the first and right at the second.
INSTANTIATE_TEST_SUITE_P(
    Columns, Crash,
    ::testing::Values(CrashCase{"MinimiserInside", -2, 0, 5, 2, 0}, CrashCase{"MinimiserBelow", 4, 0, 5, 2, -1},
                      CrashCase{"MinimiserAbove", -20, 0, 5, 2, -2}, CrashCase{"FreeNoDiagonal", 1, -kInf, kInf, 0, -3},
                      CrashCase{"OnlyUpper", 1, -kInf, 3, 0, -2}, CrashCase{"OnlyLower", -1, 2, kInf, 0, -1},
                      CrashCase{"SmallerMagnitudeKept", 1, 0, 4, 0, -1},
                      CrashCase{"MovedToOtherBound", -1, 0, 4, 0, -2}, CrashCase{"Crossed", 0, 3, 1, 0, 99}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- progress log rule

struct DueCase {
  const char* name;
  double iters, last, interval;
  bool refactored;
  double now, lastTime, display;
  bool due;
};

class LogDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(LogDue, Rule) {
  const DueCase& k = GetParam();
  EXPECT_EQ(qpsplx_log_due(k.iters, k.last, k.interval, k.refactored, k.now, k.lastTime, k.display), k.due);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogDue,
    ::testing::Values(DueCase{"IntervalReached", 10, 9, 1, false, 0, 0, 5, true},
                      DueCase{"IntervalNotReached", 14, 10, 5, true, 100, 0, 5, false},
                      DueCase{"AutoNeedsRefactor", 300, 0, 0, false, 100, 0, 5, false},
                      DueCase{"AutoNeedsHundred", 99, 0, 0, true, 100, 0, 5, false},
                      DueCase{"AutoNeedsClock", 300, 0, 0, true, 4, 0, 5, false},
                      DueCase{"AutoDue", 300, 100, 0, true, 10, 4, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- 128-bit switch

double fixed_clock(void*) { return 0.0; }

// A -1002 asked for after two iterations of the double run: the run starts again from
// the same statuses in 128 bits, once, and ends at the same optimum.
TEST(QuadSwitch, InjectedRequestSwitchesOnce) {
  Env e;
  QpData q(e.env);
  fill(qp1(), q);
  const int stat[3] = {-1, -1, 0};  // both columns at 0, the slack basic
  QpRunControl ctl;
  ctl.Clock = &fixed_clock;
  Result plain(2, 1), switched(2, 1);
  QpRunResult a, b;
  bool singular = true;
  ASSERT_EQ(qpsplx_solve_statuses(e.env, q, stat, nullptr, ctl, -1, &plain.sol, &a, &singular), 0);
  ASSERT_FALSE(singular);
  ASSERT_EQ(a.Status, 2);
  EXPECT_EQ(a.Switched, 0);
  ASSERT_GT(a.Iters, 2);
  ctl.InjectQuadSwitchAt = 2;
  ASSERT_EQ(qpsplx_solve_statuses(e.env, q, stat, nullptr, ctl, -1, &switched.sol, &b, &singular), 0);
  ASSERT_EQ(b.Status, 2);
  EXPECT_EQ(b.Switched, 1);
  EXPECT_EQ(b.Iters, a.Iters + 2);  // the two double iterations count too
  EXPECT_NEAR(switched.sol.ObjVal, -4.5, 1e-12);
  EXPECT_NEAR(switched.x[0], 0.5, 1e-12);
  EXPECT_NEAR(switched.x[1], 1.5, 1e-12);
  EXPECT_NEAR(switched.pi[0], -1.0, 1e-12);
  EXPECT_EQ(switched.vbasis, plain.vbasis);
  EXPECT_EQ(switched.cbasis, plain.cbasis);
}

// ---------------------------------------------------------------- sparse factor

// The QPs of tests/data/qp from the crash's statuses, on the sparse factor refactored
// every three updates and on the dense one, in both number types: the same status and
// optimum, the same point where the optimum is unique (qafiro's quadratic part leaves
// part of its linear columns free to move along a face), and the sparse run refactored
// many times.
struct SparseCase {
  const char* name;
  bool uniquePoint;
};

class SparseFactor : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseFactor, ManyRefactorizationsMatchTheDenseFactor) {
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/" + GetParam().name + ".mps.gz").c_str(), &m), 0);
  QpData q(e.env);
  qpsplx_read_data(m, q);
  std::vector<int> stat(static_cast<std::size_t>(q.n + q.m));
  bool infeasible = true;
  ASSERT_EQ(qpsplx_crash(e.env, q, 1e-6, stat.data(), &infeasible), 0);
  ASSERT_FALSE(infeasible);
  QpRunControl ctl;
  ctl.Clock = &fixed_clock;
  ctl.DenseFactor = true;
  Result dense(q.n, q.m);
  QpRunResult rd;
  bool singular = true;
  ASSERT_EQ(qpsplx_run_kkt<double>(e.env, q, stat.data(), nullptr, ctl, &dense.sol, &rd, &singular), 0);
  ASSERT_FALSE(singular);
  ASSERT_EQ(rd.Status, QRX_OPTIMAL);
  ctl.DenseFactor = false;
  ctl.LuInterval = 3;
  for (const bool quad : {false, true}) {
    Result sparse(q.n, q.m);
    QpRunResult rs;
    const int rc = quad ? qpsplx_run_kkt<Quad>(e.env, q, stat.data(), nullptr, ctl, &sparse.sol, &rs, &singular)
                        : qpsplx_run_kkt<double>(e.env, q, stat.data(), nullptr, ctl, &sparse.sol, &rs, &singular);
    ASSERT_EQ(rc, 0);
    ASSERT_FALSE(singular);
    ASSERT_EQ(rs.Status, QRX_OPTIMAL) << quad;
    EXPECT_NEAR(sparse.sol.ObjVal, dense.sol.ObjVal, 1e-9 * (1 + std::fabs(dense.sol.ObjVal))) << quad;
    double scale = 1;
    for (double v : dense.x) scale = std::max(scale, std::fabs(v));
    if (GetParam().uniquePoint) {
      for (int j = 0; j < q.n; ++j) EXPECT_NEAR(sparse.x[j], dense.x[j], 1e-6 * scale) << j << " " << quad;
    }
    // Refactored at least every few updates (rs.Iters pivots or flips in all).
    EXPECT_GE(rs.Refactors, 1 + static_cast<int>(rs.Iters) / 6) << quad;
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Files, SparseFactor,
                         ::testing::Values(SparseCase{"hs21", true}, SparseCase{"qafiro", false},
                                           SparseCase{"cvxqp1_s", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- whole solves

struct LogCase {
  const char* name;
  const char* objective;  // the closing line's value as printed
  int method;
};

class SolveLog : public ::testing::TestWithParam<LogCase> {};

// The closing lines of a QP solve and the progress table: its first line comes from the
// first pass (the log mark starts one interval back), then with QUOR_PAR_SDISPINTERVAL 1
// a line per iteration.
TEST_P(SolveLog, ClosingLinesAndTable) {
  const LogCase& k = GetParam();
  for (const int interval : {0, 1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", k.method), 0);
    ASSERT_EQ(QRXsetdblparam(e.env, "QUOR_PAR_SDISPINTERVAL", interval), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/" + k.name + ".mps.gz").c_str(), &m), 0);
    testlog::LogLines log;
    QRXenv* menv = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, &testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    double iters = 0;
    ASSERT_EQ(QRXgetdblattr(m, "IterCount", &iters), 0);
    EXPECT_EQ(log.count_prefix("Solved in " + std::to_string(static_cast<int>(iters)) + " iterations and "), 1);
    EXPECT_TRUE(log.has(std::string("Optimal objective ") + k.objective)) << k.name;
    const int header = log.index_of("Iteration    Objective       Primal Inf.    Dual Inf.      Time");
    ASSERT_GE(header, 0);
    ASSERT_LT(header + 1, static_cast<int>(log.lines.size()));
    const std::string& first = log.lines[static_cast<std::size_t>(header) + 1];
    EXPECT_TRUE(first.size() > 60 && first.back() == 's') << first;  // the first pass's line
    // Lines " %7.0f   ..." follow the header: the first pass's, then (interval 1) one per
    // iteration of the run.
    int rows = 0;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < log.lines.size(); ++i)
      if (log.lines[i].size() > 60 && log.lines[i].back() == 's') ++rows;
    EXPECT_GE(rows, 1);
    EXPECT_LE(rows, static_cast<int>(iters) + 1);
    if (interval == 1) EXPECT_GE(rows, std::min(2, static_cast<int>(iters) + 1));
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SolveLog,
                         ::testing::Values(LogCase{"hs21", "-9.996000000e+01", 0},
                                           LogCase{"qafiro", "-1.590781794e+00", 0},
                                           LogCase{"cvxqp1_s", " 1.159071812e+04", 1}),
                         [](const auto& info) { return std::string(info.param.name) + "_Method" +
                                                       std::to_string(info.param.method); });

// min x y + x + y over [0, 1]^2: the column of x holds only the off-diagonal term, which
// the crash warns about and treats as no diagonal term (both columns stay at their
// lower bound 0, where the reduced costs 1 are of the right sign).
TEST(Crash, OffDiagonalOnlyColumnWarns) {
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "LogToConsole", 0), 0);
  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(e.env, &testlog::LogLines::callback, &log), 0);
  Fixture f{2, 0, {1, 1}, {0, 0}, {1, 1}, {}, {}, {}, {{0, 0.5}, {0.5, 0}}};
  QpData q(e.env);
  fill(f, q);
  int stat[2] = {7, 7};
  bool infeasible = true;
  ASSERT_EQ(qpsplx_crash(e.env, q, 1e-6, stat, &infeasible), 0);
  EXPECT_FALSE(infeasible);
  EXPECT_EQ(log.count("QP simplex PSD WARNING: 0 diagonal and off-diagonal nonzeros"), 2);
  EXPECT_EQ(stat[0], -1);
  EXPECT_EQ(stat[1], -1);
}

// QP1 (and its negation maximised, optimum 4.5) with a cutoff on either side of the
// optimum, on both sides of the method: a cutoff the optimum does not beat ends CUTOFF.
// With an objective constant 10 the optima are 5.5 and 14.5: the constant counts in the
// user's sense on both sides of the cutoff.
struct CutoffCase {
  const char* name;
  int sense;     // 1 minimise QP1, -1 maximise its negation
  double cutoff;
  int method;
  int status;
  double objcon = 0.0;
};

class QpCutoff : public ::testing::TestWithParam<CutoffCase> {};

TEST_P(QpCutoff, OptimumAgainstTheCutoff) {
  const CutoffCase& k = GetParam();
  for (int presolve : {-1, 0}) {
    SCOPED_TRACE("Presolve " + std::to_string(presolve));
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", presolve), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Method", k.method), 0);
    ASSERT_EQ(QRXsetdblparam(e.env, "Cutoff", k.cutoff), 0);
    QRXmodel* m = nullptr;
    double obj[2] = {-2.0 * k.sense, -4.0 * k.sense};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "qp1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", k.sense), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 2.0, nullptr), 0);
    int q[2] = {0, 1};
    double qv[2] = {1.0 * k.sense, 1.0 * k.sense};
    ASSERT_EQ(QRXaddqpterms(m, 2, q, q, qv), 0);
    ASSERT_EQ(QRXsetdblattr(m, "ObjCon", k.objcon), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, k.status);
    if (status == QRX_OPTIMAL) {
      double v = 0;
      ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
      EXPECT_NEAR(v, -4.5 * k.sense + k.objcon, 1e-9);
    }
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QpCutoff,
    ::testing::Values(CutoffCase{"MinBelow", 1, -5.0, 1, 6}, CutoffCase{"MinAbove", 1, -4.0, 1, QRX_OPTIMAL},
                      CutoffCase{"MinBelowPrimal", 1, -5.0, 0, 6},
                      CutoffCase{"MaxAbove", -1, 5.0, 1, 6}, CutoffCase{"MaxBelow", -1, 4.0, 1, QRX_OPTIMAL},
                      CutoffCase{"MaxAbovePrimal", -1, 5.0, 0, 6},
                      CutoffCase{"MaxBelowPrimal", -1, 4.0, 0, QRX_OPTIMAL},
                      CutoffCase{"MinConstBelow", 1, 5.4, 1, 6, 10.0},
                      CutoffCase{"MinConstAbove", 1, 5.6, 1, QRX_OPTIMAL, 10.0},
                      CutoffCase{"MinConstBelowPrimal", 1, 5.4, 0, 6, 10.0},
                      CutoffCase{"MaxConstAbove", -1, 15.0, 1, 6, 10.0},
                      CutoffCase{"MaxConstBelow", -1, 14.0, 1, QRX_OPTIMAL, 10.0},
                      CutoffCase{"MaxConstFar", -1, 5.0, 1, QRX_OPTIMAL, 10.0},
                      CutoffCase{"MaxConstBelowPrimal", -1, 14.0, 0, QRX_OPTIMAL, 10.0},
                      CutoffCase{"MaxConstAbovePrimal", -1, 15.0, 0, 6, 10.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every allocation of a solve refused in turn (k = 0, 1, ... granted): each refusal
// ends 10001 and leaves the environment holding what it held before, on the sparse
// factor path and through the sensitivity ranges' own re-solve.
class QpAllocRefused : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "Method", 1), 0);
    ASSERT_EQ(QRXsetintparam(env_, "Presolve", 0), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }

  // QP1.
  QRXmodel* qp1() {
    QRXmodel* m = nullptr;
    double obj[2] = {-2.0, -4.0};
    EXPECT_EQ(QRXnewmodel(env_, &m, "qp1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    EXPECT_EQ(QRXaddconstr(m, 2, ind, val, '<', 2.0, nullptr), 0);
    double qv[2] = {1.0, 1.0};
    EXPECT_EQ(QRXaddqpterms(m, 2, ind, ind, qv), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return m;
  }

  // Runs step on a fresh QP1 (solved first when `solved`) with k allocations granted,
  // for k = 0, 1, ... until step succeeds; freeing the model must give back every block.
  void each_refusal(bool solved, const std::function<int(QRXmodel*)>& step) {
    constexpr long kMost = 20000;
    for (long k = 0; k < kMost; ++k) {
      const long before = budget_.live.load();
      QRXmodel* m = qp1();
      ASSERT_NE(m, nullptr);
      if (solved) {
        ASSERT_EQ(QRXoptimize(m), 0);
      }
      budget_.allowed = k;
      const int rc = step(m);
      budget_.allowed = -1;
      QRXfreemodel(m);
      EXPECT_EQ(budget_.live.load(), before) << "blocks left, k=" << k;
      if (rc == 0) {
        EXPECT_GT(k, 0);
        return;
      }
      ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
      if (HasFailure()) return;
    }
    FAIL() << "never succeeded";
  }

  QRXenv* env_ = nullptr;
  testalloc::Budget budget_;
};

TEST_F(QpAllocRefused, Solve) {
  for (int quad : {0, 1}) {
    SCOPED_TRACE("Quad " + std::to_string(quad));
    ASSERT_EQ(QRXsetintparam(env_, "Quad", quad), 0);
    each_refusal(false, [](QRXmodel* m) {
      if (int rc = QRXoptimize(m); rc != 0) return rc;
      double v = 0;
      EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
      EXPECT_NEAR(v, -4.5, 1e-9);
      return 0;
    });
  }
}

TEST_F(QpAllocRefused, SensitivityRanges) {
  each_refusal(true, [](QRXmodel* m) {
    double lo[2] = {0, 0}, up[2] = {0, 0};
    if (int rc = QRXgetdblattrarray(m, "SAObjLow", 0, 2, lo); rc != 0) return rc;
    return QRXgetdblattrarray(m, "SAObjUp", 0, 2, up);
  });
}

// A warm basis whose optimality system is singular (y, z and the row logical basic with
// identical columns, no quadratic term on y or z) falls back to the crash: nothing is
// dropped from the basis, so no line says so, and the optimum is the model's.
TEST(QpSingularWarmBasis, CrashWithoutDropWarning) {
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", 0), 0);
  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(e.env, &testlog::LogLines::callback, &log), 0);
  QRXmodel* m = nullptr;
  // min x^2 - 2x + y + z, y and z in [0, 1], x + y + z <= 10: 1 - 2 = -1 at (1, 0, 0).
  double obj[3] = {-2, 1, 1}, lb[3] = {-kInf, 0, 0}, ub[3] = {kInf, 1, 1};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "singular", 3, obj, lb, ub, nullptr, nullptr), 0);
  int ind[3] = {0, 1, 2};
  double val[3] = {1, 1, 1};
  ASSERT_EQ(QRXaddconstr(m, 3, ind, val, '<', 10.0, nullptr), 0);
  int q[1] = {0};
  double qv[1] = {1};
  ASSERT_EQ(QRXaddqpterms(m, 1, q, q, qv), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int vbasis[3] = {0, 0, 0}, cbasis[1] = {0};
  ASSERT_EQ(QRXsetintattrarray(m, "VBasis", 0, 3, vbasis), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "CBasis", 0, 1, cbasis), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
  EXPECT_NEAR(v, -1.0, 1e-9);
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("dropped from basis"), std::string::npos) << line;
  QRXfreemodel(m);
}


// The dual side's pair brings the '=' row's logical to its bound by a bound flip of x
// (within rounding: the bounds of y are, to 15 digits, where the row puts them for x at
// 1 and -1); the rest of the pair must not carry it past the bound, or the run ends
// INFEASIBLE. min 2x + 13y + 6y^2, x + 3y = b: the optimum is at x = 1, y at its lower
// bound.
TEST(QpDrivingVariable, StopsAtTheBoundAFlipBroughtItTo) {
  const double b = 11.627472;
  const double ylo = 3.542490666666662, yup = 4.20915733333334;
  for (int method : {0, 1}) {
    SCOPED_TRACE("Method " + std::to_string(method));
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    QRXmodel* m = nullptr;
    double obj[2] = {2, 13}, lb[2] = {-1, ylo}, ub[2] = {1, yup};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "flip", 2, obj, lb, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 3};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '=', b, nullptr), 0);
    int q[1] = {1};
    double qv[1] = {6};
    ASSERT_EQ(QRXaddqpterms(m, 1, q, q, qv), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    double v = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 2.0 + 13.0 * ylo + 6.0 * ylo * ylo, 1e-7);
    QRXfreemodel(m);
  }
}

// Columns whose ranges are below the feasibility tolerance still move within them: the
// row needs both inside their bounds (at either end it misses by 6.5e-6 or 2.5e-6, in
// the row's terms), and held at one end they leave the dual side nothing to repair it
// with. min x + y + x^2 + y^2, 5x + 5y = 9.9999985: x = y = 0.99999985.
TEST(QpMicroRange, ColumnsMoveInsideRangesBelowTheTolerance) {
  for (int method : {0, 1}) {
    SCOPED_TRACE("Method " + std::to_string(method));
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    QRXmodel* m = nullptr;
    double obj[2] = {1, 1}, lb[2] = {0.9999992, 0.9999992}, ub[2] = {1.0000001, 1.0000001};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "micro", 2, obj, lb, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {5, 5};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '=', 9.9999985, nullptr), 0);
    int q[2] = {0, 1};
    double qv[2] = {1, 1};
    ASSERT_EQ(QRXaddqpterms(m, 2, q, q, qv), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    double x[2] = {0, 0};
    ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 2, x), 0);
    EXPECT_NEAR(5 * x[0] + 5 * x[1], 9.9999985, 1e-6);
    EXPECT_NEAR(x[0], 0.99999985, 1e-7);
    QRXfreemodel(m);
  }
}

// A cold run that stalls on one side (here the dual side from its crash, even after the
// switch to 128 bits) is no proof of a numerical fault: the other side's start finds
// the optimum, whichever Method asked.
TEST(QpStalledSide, OtherSideFindsTheOptimum) {
  for (int method : {0, 1}) {
    SCOPED_TRACE("Method " + std::to_string(method));
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp_dual_side_stall.lp").c_str(), &m), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    double v = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 39.0823797517, 1e-6);
    QRXfreemodel(m);
  }
}

}  // namespace
